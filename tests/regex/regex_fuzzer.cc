// libFuzzer entry: the input is "pattern\ntext". Most patterns are refused,
// which is fine; a compiled one is matched against the text by both engines,
// and the text, quoted, must compile to an expression that matches exactly
// itself. Invariant breaks abort.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "regex/detail/program.h"
#include "regex/detail/syntax.h"
#include "regex/regex.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// A backslash before every character but ASCII letters and digits, as the
// router quotes the literal text of its templates.
std::string Quote(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t width = regex::detail::DecodeRune(text, pos).width;
    const char c = text[pos];
    if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) out += '\\';
    out.append(text.substr(pos, width));
    pos += width;
  }
  return out;
}

void CheckAgainstPikeVM(std::string_view pattern, std::string_view text) {
  auto [parsed, parse_error] = regex::detail::Parse(pattern);
  if (parse_error) return;
  using regex::detail::Program;
  auto [fast, fast_error] = Program::Compile(*parsed.root, parsed.groups);
  auto [vm, vm_error] = Program::Compile(*parsed.root, parsed.groups, Program::Engine::kPikeVM);
  Check(!fast_error == !vm_error);
  if (fast_error) return;
  std::vector<std::size_t> fast_slots;
  std::vector<std::size_t> vm_slots;
  const bool matched = fast->FullMatch(text, fast_slots);
  Check(matched == vm->FullMatch(text, vm_slots));
  if (matched) Check(fast_slots == vm_slots);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view pattern = input.substr(0, newline);
  const std::string_view text =
      newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);

  auto [program, error] = regex::Compile(pattern);
  if (!error) {
    std::vector<regex::Span> spans;
    const bool matched = regex::FullMatch(program, text, &spans);
    Check(matched == regex::FullMatch(program, text));
    if (matched) {
      Check(spans.size() == static_cast<std::size_t>(program.Groups()));
      for (const regex::Span& span : spans) {
        Check(span.begin == std::string_view::npos
                  ? span.end == std::string_view::npos
                  : span.begin <= span.end && span.end <= text.size());
      }
    }
    CheckAgainstPikeVM(pattern, text);
  }

  auto [quoted, quote_error] = regex::Compile(Quote(text));
  if (!quote_error) {  // only a text too long for one program is refused
    Check(regex::FullMatch(quoted, text));
    if (!text.empty()) Check(!regex::FullMatch(quoted, text.substr(1)));
  }
  return 0;
}
