// Escaping errors told in a template author's words: the engine names the
// places it tracks by internal structures ("{stateURL delimDoubleQuote …}");
// the checker says where in the HTML that is and what to change.
#pragma once

#include <string>

namespace web_templates {

// `text` with every context structure replaced by words, followed by a hint
// for the kinds of escaping error the engine reports; `text` unchanged when
// it holds neither.
std::string InAuthorsWords(const std::string& text);

}  // namespace web_templates
