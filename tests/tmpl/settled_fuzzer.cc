// libFuzzer entry: the input chooses a template set (settled_generator.h),
// which renders over the tables' page data with its built-in calls settled
// and with every call the general way, in HTML and in text mode; the bytes
// and the error text must be the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "settled_generator.h"
#include "settled_render.h"
#include "tmpl/detail/testing.h"
#include "tmpl/tmpl.h"
#include "fixture.h"

using tmpl::detail::Calls;
using tmpl::detail::Mode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const tmpl_test::PageData* const page = new tmpl_test::PageData();
  size_t next = 0;
  // Each choice takes one byte; past the input's end, the first option.
  tmpl_test::SettledGenerator gen([&](int n) { return next < size ? data[next++] % n : 0; });
  const std::string text = gen.Set();
  for (Mode mode : {Mode::kHtml, Mode::kText}) {
    const tmpl_test::Rendered general = tmpl_test::RenderTwice(text, mode, Calls::kGeneral, page->value());
    const tmpl_test::Rendered settled = tmpl_test::RenderTwice(text, mode, Calls::kSettled, page->value());
    if (settled.out != general.out || settled.err != general.err) {
      std::fprintf(stderr, "template: %s\ngeneral: %s | %s\nsettled: %s | %s\n", text.c_str(),
                   general.out.c_str(), general.err.c_str(), settled.out.c_str(), settled.err.c_str());
      std::abort();
    }
  }
  return 0;
}
