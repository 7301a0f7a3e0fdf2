// Test-only entry points. The engine also implements Go's text/template
// (templates rendered as written, with text/template's error texts), which
// the tests use to check the action language apart from escaping; the
// contract in tmpl.h offers HTML sets only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "errors/errors.h"
#include "tmpl/tmpl.h"

namespace tmpl::detail {

enum class Mode : uint8_t {
  kHtml,  // html/template: contextual escaping (what Set::Parse gives)
  kText,  // text/template: no escaping
};

// How built-in calls of common shapes are evaluated.
enum class Calls : uint8_t {
  kSettled,  // settled once per tree (exec/settled.cc): what Set::Parse gives
  kGeneral,  // every call the general way: the reference for the settled ones
};

// Set::Parse in the given mode.
errors::Result<Set> ParseInMode(const std::vector<std::pair<std::string, std::string>>& sources, Mode mode,
                                Calls calls = Calls::kSettled);

}  // namespace tmpl::detail
