// One template rendered as the settled-calls tests compare it: parsed with
// the calls settled or left general, then executed twice, since the second
// rendering meets the caches the first one filled.
#pragma once

#include <string>

#include "fixture.h"
#include "tmpl/detail/testing.h"
#include "tmpl/tmpl.h"

namespace tmpl_test {

inline Rendered RenderTwice(const std::string& text, tmpl::detail::Mode mode, tmpl::detail::Calls calls,
                            const tmpl::Value& data) {
  auto [set, err] = tmpl::detail::ParseInMode({{"x", text}}, mode, calls);
  if (err) return {"", err.Text()};
  auto [out, exec_err] = set.ExecuteToString("x", data);
  auto [again, again_err] = set.ExecuteToString("x", data);
  std::string errs = exec_err.Text() + again_err.Text();
  if (!errs.empty()) errs = exec_err.Text() + "\n--\n" + again_err.Text();
  return {out + "\n--\n" + again, errs};
}

}  // namespace tmpl_test
