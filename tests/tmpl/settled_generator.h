// Small template sets over the constructs of the action language, for the
// tests that render one set two ways and compare: text, fields, variables,
// pipelines of the built-ins, if/else/with/range, define/template, each in
// one of the contexts the escaper knows (HTML text, attribute, URL,
// JavaScript, CSS). Operands name the keys of fixture.h's PageData. The
// choices come from a seeded generator or, for the fuzzer, from its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <utility>

namespace tmpl_test {

// Layouts of every kind for a time's Format: each element, none, only
// text, text next to elements that makes them text, HTML specials, and long
// ones past the stack buffer and past the layout cache's length.
inline std::vector<std::string> TimeLayouts() {
  std::vector<std::string> layouts = {
      "", "x", "15:04", "2006-01-02T15:04:05Z07:00", "Jan _2, 2006 3:04:05 PM",
      "Monday January 02 06 1 2 _2 __2 002 15 03 3 04 4 05 5 pm PM MST Mon Jan",
      "-0700 -07:00 -07 -070000 -07:00:00 Z0700 Z07:00 Z07 Z070000 Z07:00:00",
      ".000 .999 ,000 ,999 .0009 .99x .9 ,0 Janx Monx _2006 2006-1-2 0102",
      "<b>&amp;'+</b> 2006",
  };
  for (const size_t at_least : {150u, 300u}) {
    std::string long_layout;
    while (long_layout.size() < at_least) long_layout += "2006-01-02 15:04:05.000 MST ";
    layouts.push_back(long_layout);
  }
  return layouts;
}

class SettledGenerator {
 public:
  // Choices from a seeded generator.
  explicit SettledGenerator(unsigned seed) {
    auto rng = std::make_shared<std::mt19937>(seed);
    roll_ = [rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(*rng); };
  }
  // Choices from `roll`, which returns a number in [0, n).
  explicit SettledGenerator(std::function<int(int)> roll) : roll_(std::move(roll)) {}

  // Templates "x" (the one rendered), "t" and "u".
  // "x" may call "t" and "u", "t" only "u", so no call recurses.
  std::string Set() {
    level_ = 0;
    std::string out = Body(0);
    level_ = 1;
    out += "{{define \"t\"}}" + Body(0) + "{{end}}";
    level_ = 2;
    if (Roll(2) == 0) out += "{{define \"u\"}}" + Body(0) + "{{end}}";
    return out;
  }

 private:
  int Roll(int n) { return n <= 1 ? 0 : roll_(n); }
  std::string Pick(std::initializer_list<const char*> choices) {
    return *(choices.begin() + Roll(static_cast<int>(choices.size())));
  }

  std::string Operand(int depth) {
    switch (Roll(depth < 2 ? 8 : 6)) {
      case 0:
        return Pick({".", ".s", ".title", ".n", ".i64", ".f", ".b", ".nil", ".none"});
      case 1:
        return Pick({".articles", ".e", ".l", ".m", ".m.a", ".a", ".a.Title", ".a.ID", ".a.Content"});
      case 2:
        return Pick({".a.CreatedAt.Hour", ".a.CreatedAt", "$", "$.s", "$v", "$w", "$v.Title"});
      case 3:
        return Pick({"\"str\"", "\"\"", "\"A<b>\"", "\"T\"", "\"s\"", "\"Prije \"", "\"x'y\""});
      case 4:
        return Pick({"0", "1", "2", "3", "-1", "7", "2.5", "'a'", "true", "false", "nil"});
      case 5:
        return Pick({"$v", "$w", ".", ".s", ".n"});
      default:
        return "(" + Call(depth + 1) + ")";
    }
  }

  // Operands of one kind, so that comparisons often succeed, and are
  // equal as often as not.
  std::string IntOperand() {
    return Pick({".n", ".i64", "$i", "1", "3", "7", "0", "(len .s)", ".a.ID", ".a.CreatedAt.Hour", "(len $w)"});
  }
  std::string TextOperand() {
    return Pick({".s", ".title", "\"str\"", "\"T\"", "\"st\"", "(slice .s 1)", "$w", ".a.Title",
                 "(printf \"%.2s\" .s)", "(slice $w 0 2)", "\"\""});
  }

  // A pipeline: a call of a built-in, sometimes with further commands.
  std::string Call(int depth) {
    std::string a, b;
    switch (Roll(4)) {
      case 0: a = IntOperand(), b = IntOperand(); break;
      case 1: a = TextOperand(), b = TextOperand(); break;
      default: a = Operand(depth), b = Operand(depth); break;
    }
    std::string call;
    switch (Roll(17)) {
      case 0: call = "eq " + a + " " + b; break;
      case 1: call = "eq " + a + " " + b + " " + Pick({"3", "\"T\"", ".s", "$i"}) + " " + Operand(depth); break;
      case 2: call = "ne " + a + " " + b; break;
      case 3: call = Pick({"lt ", "le ", "gt ", "ge "}) + a + " " + b; break;
      case 4: call = "len " + a; break;
      case 5: call = "slice " + a + " " + Pick({"0", "1", "2", "6", "$i", "-1"}); break;
      case 6: call = "slice " + a + " " + Pick({"0", "1", "$i"}) + " " + Pick({"1", "2", "3", "9", "$i"}); break;
      case 7: call = "slice " + a + " " + b; break;
      case 8: call = "printf " + Pick({"\"%.1s\" ", "\"%.6s\" ", "\"%s\" ", "\"%.0s\" ", "\"%02d\" ", "\"x%sy\" "}) + a; break;
      case 9:
        call = "printf " + Pick({"\"%d\" ", "\"%02d\" ", "\"%s-%v\" ", "\"%v\" ", "\"%s1%s\" ", "\"%03d%%%s\" ",
                                 "\"%2d-%s\" ", "\"%d\" "}) + a + " " + b;
        break;
      case 10: call = "index " + a + " " + Pick({"0", "1", "\"a\"", "$i", "9"}); break;
      case 11: call = "and " + a + " " + b; break;
      case 12: call = "or " + a + " " + b + (Roll(2) ? " " + Operand(depth) : ""); break;
      case 13: call = "not " + a; break;
      case 14:
        // Alone, or a method of a record's time (dot is a record in ranges
        // over .articles), also with arguments it does not take.
        call = Roll(2) ? a
               : Roll(3) == 0 ? TimeFormat()
                       : Pick({".CreatedAt.Hour", ".CreatedAt.Format \"15:04\"", ".CreatedAt.Format \"Jan 2\"",
                               ".CreatedAt.Format 3", ".CreatedAt.Hour \"x\"", ".CreatedAt.Round \"1h\"",
                               ".Title.Format \"x\"", ".CreatedAt.Nope", ".CreatedAt.Weekday", ".ID.Hour",
                               ".a.CreatedAt.Format \"2006\""});
        break;
      case 15: call = "slice " + a + " " + b + " " + Operand(depth); break;
      default: call = "print " + a + " " + b; break;
    }
    // A final value for the next command, which the settled forms leave out.
    if (Roll(8) == 0) call += Pick({" | len", " | printf \"%v\"", " | eq \"str\"", " | not", " | slice \"abc\" 1"});
    return call;
  }

  // An action inside text of some context.
  // Format of a record's time with the layouts below, arguments it does not
  // take, or its layout as a final value.
  std::string TimeFormat() {
    const std::vector<std::string> layouts = TimeLayouts();
    const std::string& layout = layouts[static_cast<size_t>(Roll(static_cast<int>(layouts.size())))];
    const std::string receiver = Pick({".CreatedAt", ".a.CreatedAt"});
    switch (Roll(6)) {
      case 0: return "\"" + layout + "\" | " + receiver + ".Format";
      case 1: return receiver + ".Format \"" + layout + "\" \"x\"";
      case 2: return receiver + ".Format " + Pick({".s", "$v", "1", "nil"});
      default: return receiver + ".Format \"" + layout + "\"";
    }
  }

  std::string Action(int depth) {
    const std::string act = "{{" + Call(depth) + "}}";
    switch (Roll(10)) {
      case 0: return "<a href=\"" + act + "\">";
      case 1: return "<a href=\"/x?q=" + act + "\">";
      case 2: return "<a title=\"" + act + "\">";
      case 3: return "<a title=" + act + ">";
      case 4: return "<script>var x = " + act + ";</script>";
      case 5: return "<script>var s = \"" + act + "\";</script>";
      case 6: return "<style>p { color: " + act + " }</style>";
      case 7: return "<p style=\"width: " + act + "\">";
      default: return "<p>" + act + "</p>";
    }
  }

  std::string Statement(int depth) {
    const int kinds = depth < 3 ? 11 : 5;
    switch (Roll(kinds)) {
      case 0: return Pick({"a&b", " ", "<br>", "x<"});
      case 1:
      case 2: return Action(depth);
      case 3: return "{{$v = " + Call(depth) + "}}";
      case 4: return "{{$w := " + Operand(depth) + "}}{{$w}}";
      case 5: return "{{if " + Call(depth) + "}}" + Block(depth + 1) + "{{end}}";
      case 6:
        return "{{if " + Call(depth) + "}}" + Block(depth + 1) + "{{else if " + Call(depth) + "}}" +
               Block(depth + 1) + "{{else}}" + Block(depth + 1) + "{{end}}";
      case 7: return "{{with " + Call(depth) + "}}" + Block(depth + 1) + "{{else}}" + Block(depth + 1) + "{{end}}";
      case 8:
        return "{{range " + Pick({"$i, $e := ", "", "$e := "}) + Operand(depth) + "}}" + Block(depth + 1) +
               Pick({"", "{{break}}", "{{continue}}"}) + "{{else}}" + Block(depth + 1) + "{{end}}";
      case 9: return level_ == 0 ? "{{template \"t\" " + Operand(depth) + "}}" : Action(depth);
      default: return level_ < 2 ? "{{template \"u\" " + Operand(depth) + "}}" : Action(depth);
    }
  }

  std::string Block(int depth) {
    std::string out;
    for (int i = 1 + Roll(3); i > 0; --i) out += Statement(depth);
    return out;
  }

  // A template's body: its variables first, as every statement may use them.
  std::string Body(int depth) {
    return "{{$v := " + Operand(2) + "}}{{$w := .s}}{{$i := " + Pick({"0", "1", "2", "len ."}) +
           "}}{{$e := .}}" + Block(depth + 1);
  }

  std::function<int(int)> roll_;
  int level_ = 0;  // of the template being made: 0 "x", 1 "t", 2 "u"
};

}  // namespace tmpl_test
