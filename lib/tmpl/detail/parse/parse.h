// The parser: template text to trees.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/errors.h"
#include "tmpl/detail/parse/ast.h"

namespace tmpl::detail {

// Parses the text of one file into its own tree, named `name`, followed by
// the trees its {{define}} and {{block}} actions make, in source order. Two
// non-empty definitions of one name are an error. Errors read like Go's:
// `template: NAME:LINE: message`.
errors::Result<std::vector<std::unique_ptr<Tree>>> ParseFile(
    const std::string& name, std::shared_ptr<const std::string> text);

// The built-in function called `name`, if there is one.
std::optional<Builtin> FindBuiltin(std::string_view name);

// Deepest nesting of control structures and parentheses the parser accepts.
inline constexpr int kMaxParseDepth = 1000;

}  // namespace tmpl::detail
