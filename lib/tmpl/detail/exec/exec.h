// Execution of parsed trees: walks a tree with the page data and streams the
// output to a Writer.
#pragma once

#include <string>

#include "errors/errors.h"
#include "tmpl/detail/parse/ast.h"
#include "tmpl/detail/stack.h"
#include "tmpl/tmpl.h"

namespace tmpl::detail {

// Output is handed to the Writer in chunks of about this size.
inline constexpr size_t kFlushSize = 16 * 1024;
// Deepest nesting of {{template}} calls; deeper is an error, as in Go.
inline constexpr int kMaxTemplateDepth = 100000;
// Spare stacks one rendering may move on to (see stack.h), 1 GiB in all,
// the most stack Go gives a goroutine: a bound on the memory of nesting the
// parser's limits still allow, such as many if blocks in each of the
// deepest template calls. Reaching it is the same error.
inline constexpr int kMaxSpareStacks = static_cast<int>((size_t{1} << 30) / kSpareStackSize);

// Renders `tree` with `data` as dot. Every {{template}} node reachable from
// it must be resolved. On an error, output not yet handed to the Writer is
// dropped.
errors::Error ExecuteTree(const Tree& tree, const Value& data, Writer& out);

// Settles the built-in calls of common shapes in `tree` (exec/settled.cc),
// once: to be called after its escaping and before its first rendering.
void SettleTree(Tree& tree);

}  // namespace tmpl::detail
