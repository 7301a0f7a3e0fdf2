// Execution of parsed trees: walks a tree with the page data and streams the
// output to a Writer.
#pragma once

#include <string>

#include "errors/errors.h"
#include "tmpl/detail/parse/ast.h"
#include "tmpl/tmpl.h"

namespace tmpl::detail {

// Output is handed to the Writer in chunks of about this size.
inline constexpr size_t kFlushSize = 16 * 1024;
// Deepest nesting of {{template}} calls, if/with/range blocks and
// parenthesised pipelines together; deeper is an error.
inline constexpr int kMaxTemplateDepth = 10000;

// Renders `tree` with `data` as dot. Every {{template}} node reachable from
// it must be resolved. On an error, output not yet handed to the Writer is
// dropped.
errors::Error ExecuteTree(const Tree& tree, const Value& data, Writer& out);

}  // namespace tmpl::detail
