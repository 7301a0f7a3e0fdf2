// The site benchmark's article set, made the same way on every run: a fixed
// seed, and a value of each article computed from its own number alone, so a
// part of the set (--part) or a list of its addresses (--list-*) can be made
// without the rest.
//
//   site-articles --end YYYY-MM-DD [--days N] [--articles N] [--big-day N]
//                 [--seed N] [--part K/M]          rows in COPY text format
//   site-articles --end ... --list-days            day addresses, shuffled
//   site-articles --end ... --list-articles N      N article addresses, spread
//   site-articles --end ... --list-article-keys N  the same as "id slug" lines
//   site-articles --end ... --summary              the set's shape, key=value
//
// The span holds `articles` articles over `days` days ending with --end
// (about 140 a day over four years by default), each with a text of 2-12 KB.
// The day before the span holds `big-day` more articles with short texts
// (300-700 bytes): the largest page of the set. Numbers rise with time, the
// big day first. Every 997th article has a text of 10 characters or fewer,
// which the listings leave out. Times are spread over the whole day.
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
  int64_t end_day = 0;  // days since 1970-01-01
  int64_t days = 1461;
  int64_t articles = 200000;
  int64_t big_day = 20000;
  uint64_t seed = 20240229;
  // Counted from 0, so it is always below `parts`. The defaults 0 and 1 make the whole set one
  // part.
  int64_t part = 0;
  int64_t parts = 1;
  enum class Mode { kRows, kDays, kArticles, kArticleKeys, kSummary } mode = Mode::kRows;
  // Read only by the two modes that list articles.
  int64_t list_count = 0;
};

// Applied to the ids of the span only; the articles of the big day keep their generated texts.
constexpr int64_t kShortTextEvery = 997;
constexpr int64_t kSecondsPerDay = 86400;

// splitmix64: small, fast and the same on every platform.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    // The state only moves on by an odd constant, wrapping at 64 bits, and the mixing below works
    // on a copy. So any seed will do, 0 included, and the state passes through all 2^64 values
    // before it repeats.
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [low, high].
  int64_t Between(int64_t low, int64_t high) {
    // Needs high >= low; with high = low - 1 the divisor would be 0. Equal bounds return low but
    // still use up one draw.
    return low + static_cast<int64_t>(Next() % static_cast<uint64_t>(high - low + 1));
  }
  // Takes exactly one draw and reduces it by the size of the list. Adding, removing or moving an
  // entry in a list therefore changes the articles made from the same seed.
  template <typename T, size_t N>
  const T& Pick(const std::array<T, N>& items) {
    return items[Next() % N];
  }

 private:
  uint64_t state_;
};

constexpr std::array<std::string_view, 40> kSubjects = {
    "Vlada FBiH", "Vijeće ministara", "Predsjedništvo", "Gradsko vijeće", "Kantonalna skupština",
    "Ministarstvo zdravstva", "Ministarstvo obrazovanja", "Elektroprivreda", "Sindikat radnika",
    "Udruženje poslodavaca", "Univerzitet", "Centralna banka", "Turistička zajednica", "Općinsko vijeće",
    "Crveni križ", "Agencija za statistiku", "Ured za reviziju", "Studentski parlament", "Privredna komora",
    "Željeznice", "Vodovod", "Policijska uprava", "Klinički centar", "Dom zdravlja", "Narodno pozorište",
    "Gradska biblioteka", "Fudbalski klub Željezničar", "Košarkaški klub", "Hidrometeorološki zavod",
    "Zavod za zapošljavanje", "Porezna uprava", "Komunalno preduzeće", "Osnovna škola", "Srednja škola",
    "Dječiji vrtić", "Općina Centar", "Grad Mostar", "Grad Banja Luka", "Grad Tuzla", "Grad Bihać"};
constexpr std::array<std::string_view, 24> kActions = {
    "usvaja", "najavljuje", "predstavlja", "pokreće", "traži", "potvrđuje", "odgađa", "razmatra",
    "podržava", "kritikuje", "upozorava na", "odobrava", "objavljuje", "završava", "otvara", "zatvara",
    "mijenja", "ukida", "produžava", "finansira", "planira", "obnavlja", "poziva na", "osporava"};
constexpr std::array<std::string_view, 32> kObjects = {
    "novi zakon o javnim nabavkama", "plan obnove magistralnog puta", "povećanje plata", "izgradnju bolnice",
    "mjere štednje energije", "program podrške mladima", "rekonstrukciju tržnice", "reformu obrazovanja",
    "nove cijene struje", "projekat brze ceste", "budžet za narednu godinu", "sanaciju klizišta",
    "izgradnju vrtića", "javni poziv za poticaje", "zabranu loženja", "zimsku službu", "izmjene statuta",
    "nabavku autobusa", "obnovu fasada", "digitalizaciju usluga", "reciklažno dvorište", "novi most",
    "sportsku dvoranu", "subvencije za poljoprivrednike", "stipendije za studente", "gradski park",
    "toplovod", "biciklističke staze", "popis stanovništva", "strategiju razvoja", "ljetnu sezonu",
    "festival filma"};
constexpr std::array<std::string_view, 96> kWords = {
    "danas", "jučer", "sutra", "godine", "mjeseca", "sedmice", "građani", "građana", "vijeće", "odluka",
    "odluku", "prijedlog", "zakona", "budžeta", "sredstava", "miliona", "maraka", "eura", "projekta",
    "projekat", "općine", "grada", "kantona", "entiteta", "države", "ministar", "ministrica", "direktor",
    "predsjednik", "zastupnici", "vijećnici", "sjednici", "sjednica", "izjavio", "izjavila", "kazao",
    "naglasio", "podsjetio", "dodao", "prema", "podacima", "zavoda", "statistiku", "cijene", "plate",
    "penzije", "radnika", "poslodavaca", "škole", "učenika", "studenata", "bolnice", "pacijenata",
    "ljekara", "ceste", "dionice", "saobraćaja", "vozača", "policija", "uprava", "istraga", "tužilaštvo",
    "sud", "presuda", "žalba", "izbori", "stranke", "koalicija", "opozicija", "većina", "glasanje",
    "vrijeme", "temperatura", "kiša", "snijeg", "sunčano", "oblačno", "vjetar", "rijeka", "jezero",
    "planina", "turisti", "sezona", "utakmica", "pobjeda", "poraz", "trener", "igrači", "navijači",
    "koncert", "izložba", "predstava", "knjiga", "čitaoci", "đaci", "šuma"};
constexpr std::array<std::string_view, 12> kJoiners = {"i", "a", "ali", "te", "dok", "jer",
                                                        "kako", "da", "u", "na", "za", "sa"};

struct Source {
  int id;
  std::string_view host;
};
// Pick chooses a row, not an id, so ids 1 to 3, with two rows each, come up for a quarter of the
// articles apiece, and ids 4 and 5 for an eighth.
constexpr std::array<Source, 8> kSources = {{{1, "www.klix.ba/vijesti"},
                                             {1, "www.klix.ba/biznis"},
                                             {2, "srpskainfo.com"},
                                             {2, "srpskainfo.com/drustvo"},
                                             {3, "www.bljesak.info/vijesti"},
                                             {3, "www.bljesak.info/sport"},
                                             {4, "arhivnik.ba/vijesti"},
                                             {5, "arhivnik.ba/kultura"}}};

// Ends the process with status 2, while main returns 1 for a failed flush. Because it does not
// return, callers can go on as if their input were good.
[[noreturn]] void Fail(std::string_view message) {
  std::cerr << "site-articles: " << message << '\n';
  std::exit(2);
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March here, which puts the leap day at the very end; January and
  // February belong to the year before.
  y -= m <= 2;
  // An era is 400 years, or 146097 days, after which the calendar repeats. The adjustment makes
  // the division round down for negative years as well.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Days since 1 March. The term (153 * month + 2) / 5 gives the days before each month counted
  // from March: 0 for March, 31 for April, 61 for May.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the distance from 0000-03-01 to 1970-01-01. For 1970-01-01 itself the year becomes
  // 1969, so era is 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

struct Civil {
  int64_t year, month, day;
};

Civil CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters only on the final day of
  // an era, 146096, where without it the result would be year 400 instead of 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // The inverse of the month formula in DaysFromCivil, again with March as 0. Day 0 has doy 306,
  // so mp is 1532 / 153 = 10, which is January, and the day is 306 - 306 + 1 = 1.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February go back to the civil year they open: 369 + 1600 + 1 = 1970 for day 0.
  return {yoe + era * 400 + (month <= 2), month, day};
}

std::string IsoDate(int64_t days) {
  const Civil c = CivilFromDays(days);
  char out[64];
  std::snprintf(out, sizeof out, "%04lld-%02lld-%02lld", static_cast<long long>(c.year),
                static_cast<long long>(c.month), static_cast<long long>(c.day));
  return out;
}

int64_t ParseIsoDate(std::string_view text) {
  int y = 0, m = 0, d = 0;
  // The length is tested first, so the fixed positions below exist. Each number must fill its
  // field to the end, which turns away text such as 2024-3-009.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' ||
      std::from_chars(text.data(), text.data() + 4, y).ptr != text.data() + 4 ||
      std::from_chars(text.data() + 5, text.data() + 7, m).ptr != text.data() + 7 ||
      std::from_chars(text.data() + 8, text.data() + 10, d).ptr != text.data() + 10 || m < 1 || m > 12 ||
      d < 1 || d > 31) {
    Fail("bad date (want YYYY-MM-DD): " + std::string(text));
  }
  return DaysFromCivil(y, m, d);
}

int64_t ParseCount(std::string_view text, int64_t low) {
  int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one number of at least `low`. Empty text and values too large for 64
  // bits set ec, and for 12x the pointer stops before the end.
  if (ec != std::errc() || ptr != text.data() + text.size() || value < low) {
    Fail("bad number: " + std::string(text));
  }
  return value;
}

// Where the articles lie: ids 1..big_day on the day before the span, then the
// span's articles in order of time.
struct Layout {
  // A reference, so the options must outlive the layout; main keeps both until it returns.
  const Options& options;
  // With the default counts the big day has ids 1 to 20000 and the span 20001 to 220000.
  int64_t first_span_id() const { return options.big_day + 1; }
  int64_t last_id() const { return options.big_day + options.articles; }
  int64_t span_first_day() const { return options.end_day - options.days + 1; }
  int64_t big_day() const { return span_first_day() - 1; }

  // The span's k-th article (0-based) falls on day k * days / articles, so
  // every day gets the same count give or take one.
  int64_t DayIndexOf(int64_t k) const { return k * options.days / options.articles; }
  // The smallest k that DayIndexOf puts on this day, hence the division rounded up. With the
  // defaults day 1 starts at (200000 + 1460) / 1461 = 137: DayIndexOf(137) is 1 and
  // DayIndexOf(136) is still 0. Asking for the day after the last gives `articles`, so the
  // difference of two neighbours is the day's count for the last day too. The two functions must
  // change together.
  int64_t FirstOfDayIndex(int64_t day) const {
    return (day * options.articles + options.days - 1) / options.days;
  }
};

// The fields stand in the order in which WriteRows puts out the columns.
struct Article {
  int64_t id;
  std::string title;
  std::string content;
  std::string slug;
  std::string original_url;
  int source_id;
  int64_t created_at;  // seconds since 1970-01-01, wall clock
};

void AppendCapitalized(std::string& out, std::string_view word) {
  // Only ASCII letters are raised. A word that starts with a letter such as č begins with a byte
  // outside a-z and is copied as it is.
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') {
    out += static_cast<char>(word[0] - 'a' + 'A');
    out.append(word.substr(1));
  } else {
    out.append(word);
  }
}

std::string Title(Random& random) {
  std::string title;
  AppendCapitalized(title, random.Pick(kSubjects));
  title += ' ';
  title += random.Pick(kActions);
  title += ' ';
  title += random.Pick(kObjects);
  // Up to four extra words make titles differ in length and repeat less often.
  const int64_t extra = random.Between(0, 4);
  for (int64_t i = 0; i < extra; ++i) {
    title += ' ';
    title += random.Pick(kWords);
  }
  return title;
}

// ASCII address segment of a title: letters with diacritics lose them, runs
// of anything else become one dash.
std::string Slugify(std::string_view title) {
  // Each letter on the left takes more than one byte in UTF-8, so it is matched as a string and
  // not as a char. Capitals fold straight to lower case.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kFold = {{{"č", "c"},
                                                                                          {"ć", "c"},
                                                                                          {"ž", "z"},
                                                                                          {"š", "s"},
                                                                                          {"đ", "dj"},
                                                                                          {"Č", "c"},
                                                                                          {"Ć", "c"},
                                                                                          {"Ž", "z"},
                                                                                          {"Š", "s"},
                                                                                          {"Đ", "dj"}}};
  std::string slug;
  // A separator seen but not yet written. It is written only in front of the next kept character,
  // so a run gives one dash and none appears at the start or the end: "Vijeće ministara" becomes
  // vijece-ministara.
  bool dash = false;
  for (size_t i = 0; i < title.size();) {
    std::string_view folded;
    for (const auto& [from, to] : kFold) {
      // substr stops at the end of the title, so a letter near the end is compared without reading
      // past it.
      if (title.substr(i, from.size()) == from) {
        folded = to;
        i += from.size();
        break;
      }
    }
    // Empty means that no letter matched, which holds only as long as nothing in kFold is folded
    // to an empty string.
    if (folded.empty()) {
      const char c = title[i++];
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        if (dash && !slug.empty()) slug += '-';
        dash = false;
        slug += c;
        continue;
      }
      if (c >= 'A' && c <= 'Z') {
        if (dash && !slug.empty()) slug += '-';
        dash = false;
        slug += static_cast<char>(c - 'A' + 'a');
        continue;
      }
      // The bytes of a multi-byte character that is not in kFold each come here, and together they
      // still give one dash.
      dash = true;
      continue;
    }
    if (dash && !slug.empty()) slug += '-';
    dash = false;
    slug.append(folded);
  }
  // The slug is pure ASCII by now, so a cut at 80 bytes cannot split a character. It can leave a
  // dash at the end, which the loop below removes.
  if (slug.size() > 80) slug.resize(80);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  // A title without a single letter or digit to keep still gets an address.
  return slug.empty() ? "clanak" : slug;
}

void AppendSentence(std::string& out, Random& random) {
  const int64_t words = random.Between(6, 18);
  AppendCapitalized(out, random.Pick(kSubjects));
  out += ' ';
  out += random.Pick(kActions);
  for (int64_t i = 0; i < words; ++i) {
    out += ' ';
    // Each word takes two draws, one to choose the list and one to choose from it; about one word
    // in five is a joiner.
    out += (random.Next() % 5 == 0) ? random.Pick(kJoiners) : random.Pick(kWords);
  }
  out += random.Next() % 7 == 0 ? ", " : " ";
  out += random.Pick(kObjects);
  out += '.';
}

// Paragraphs of sentences up to about `target` bytes, one paragraph a line;
// half of the texts are HTML paragraphs, half plain lines.
std::string Text(Random& random, int64_t target) {
  const bool html = random.Next() % 2 == 0;
  std::string text;
  // The slack is for the last sentence, which may run past the target. A longer one only costs a
  // reallocation.
  text.reserve(static_cast<size_t>(target) + 256);
  while (static_cast<int64_t>(text.size()) < target) {
    if (!text.empty()) text += '\n';
    if (html) text += "<p>";
    const int64_t sentences = random.Between(2, 6);
    // The length is tested before each sentence and not within it, so the text ends with a whole
    // sentence and its paragraph is still closed.
    for (int64_t i = 0; i < sentences && static_cast<int64_t>(text.size()) < target; ++i) {
      if (i > 0) text += ' ';
      AppendSentence(text, random);
    }
    if (html) text += "</p>";
  }
  return text;
}

Article MakeArticle(const Options& options, const Layout& layout, int64_t id) {
  // Each article has a generator of its own, so it comes out the same whichever part or list asks
  // for it. The multiplier keeps neighbouring seeds apart: with plain addition, seed 1 and id 2
  // would start like seed 2 and id 1. The order of the draws below (title, source, text, time) is
  // part of the result, and a new draw in between would change everything after it.
  Random random(options.seed * 0x100000001b3ULL + static_cast<uint64_t>(id));
  Article article;
  article.id = id;
  article.title = Title(random);
  article.slug = Slugify(article.title);
  const Source& source = random.Pick(kSources);
  article.source_id = source.id;
  // The id at the end keeps the address unique when two articles get the same title.
  article.original_url = "https://" + std::string(source.host) + "/" + article.slug + "/" + std::to_string(id);

  int64_t day = 0;
  int64_t index_in_day = 0;
  int64_t count_in_day = 0;
  if (id < layout.first_span_id()) {
    day = layout.big_day();
    index_in_day = id - 1;
    count_in_day = options.big_day;
    article.content = Text(random, random.Between(300, 700));
  } else {
    const int64_t k = id - layout.first_span_id();
    // Turns the number into a day and a place in it. With the defaults id 20138 is k = 137, which
    // falls on day 1; that day holds k from 137 to 273, so its index is 0 and the count is 137.
    const int64_t day_index = layout.DayIndexOf(k);
    day = layout.span_first_day() + day_index;
    index_in_day = k - layout.FirstOfDayIndex(day_index);
    count_in_day = layout.FirstOfDayIndex(day_index + 1) - layout.FirstOfDayIndex(day_index);
    // "Foto." has 5 characters, under the limit of the listings. With the defaults the first such
    // id is 20937, which is 21 * 997.
    article.content = id % kShortTextEvery == 0 ? "Foto." : Text(random, random.Between(2048, 12288));
  }
  // Evenly over the day, newest last, a few seconds apart at the least.
  const int64_t slot = kSecondsPerDay / count_in_day;
  // The added second keeps the first article off midnight. The random part stops at slot - 2, so
  // times rise with the id: with 4-second slots the first article falls in seconds 1 to 3 and the
  // second in 5 to 7. Such slots also end before the next midnight.
  article.created_at = day * kSecondsPerDay + 1 + index_in_day * slot + random.Between(0, slot > 2 ? slot - 2 : 0);
  return article;
}

// One field in PostgreSQL's COPY text format.
void AppendCopyField(std::string& out, std::string_view value) {
  for (const char c : value) {
    // In this format a tab ends a column, a newline ends the row and a backslash starts an escape,
    // so none of them may appear bare. Doubling the backslash also keeps a text of \N from being
    // read as null.
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
}

void AppendTimestamp(std::string& out, int64_t seconds) {
  // Rounds down before 1970 too: -1 second gives day -1 and a rest of 86399, which is 1969-12-31
  // 23:59:59. Plain division would give day 0 and a negative time.
  const int64_t days = seconds >= 0 ? seconds / kSecondsPerDay : (seconds - kSecondsPerDay + 1) / kSecondsPerDay;
  const int64_t rest = seconds - days * kSecondsPerDay;
  char clock[64];
  std::snprintf(clock, sizeof clock, " %02lld:%02lld:%02lld", static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  out += IsoDate(days);
  out += clock;
}

void WriteOut(std::string& buffer) {
  if (std::fwrite(buffer.data(), 1, buffer.size(), stdout) != buffer.size()) Fail("write failed");
  // clear() keeps the capacity, so WriteRows goes on filling the same memory.
  buffer.clear();
}

void WriteRows(const Options& options, const Layout& layout) {
  const int64_t total = layout.last_id();
  // One part ends right before the next begins, so the parts together hold each id once. For
  // 220000 ids in three parts they are 1 to 73333, 73334 to 146666 and 146667 to 220000. With more
  // parts than ids some are empty and write nothing.
  const int64_t first = 1 + total * options.part / options.parts;
  const int64_t last = total * (options.part + 1) / options.parts;
  std::string buffer;
  // Twice the size at which the loop writes out, so the row that crosses that mark still fits
  // without a reallocation.
  buffer.reserve(1 << 22);
  for (int64_t id = first; id <= last; ++id) {
    const Article a = MakeArticle(options, layout, id);
    buffer += std::to_string(a.id);
    buffer += '\t';
    AppendCopyField(buffer, a.title);
    buffer += '\t';
    AppendCopyField(buffer, a.content);
    buffer += '\t';
    AppendCopyField(buffer, a.slug);
    buffer += '\t';
    AppendCopyField(buffer, a.original_url);
    buffer += '\t';
    buffer += std::to_string(a.source_id);
    buffer += '\t';
    AppendTimestamp(buffer, a.created_at);
    buffer += '\n';
    if (buffer.size() > (1 << 21)) WriteOut(buffer);
  }
  // The rows left since the last full buffer; without this the end of the part would be lost.
  WriteOut(buffer);
}

// Every span day once, in an order fixed by the seed.
void ListDays(const Options& options, const Layout& layout) {
  std::vector<int64_t> days;
  for (int64_t d = 0; d < options.days; ++d) days.push_back(layout.span_first_day() + d);
  Random random(options.seed ^ 0xda7e5ULL);
  // Fisher-Yates: each place from the end swaps with one at or before it, so every day stays in
  // the list exactly once. Written out with Random, the order does not depend on the standard
  // library, as it would with std::shuffle.
  for (size_t i = days.size(); i > 1; --i) std::swap(days[i - 1], days[random.Next() % i]);
  for (const int64_t day : days) std::printf("/dan/%s\n", IsoDate(day).c_str());
}

// `count` span articles evenly spread over the numbers, leaving out the first
// and last (which lack a neighbour), in an order fixed by the seed.
void ListArticles(const Options& options, const Layout& layout, bool keys_only) {
  const int64_t first = layout.first_span_id() + 1;
  // i / list_count stays below 1, so the last id is never reached. With the defaults and a count
  // of 4, first is 20002 and span 199997, which gives 20002, 70001, 120000 and 169999. A count
  // larger than the span repeats ids.
  const int64_t span = layout.last_id() - 1 - first;
  std::vector<int64_t> ids;
  for (int64_t i = 0; i < options.list_count; ++i) ids.push_back(first + span * i / options.list_count);
  Random random(options.seed ^ 0xa271c1eULL);
  for (size_t i = ids.size(); i > 1; --i) std::swap(ids[i - 1], ids[random.Next() % i]);
  for (const int64_t id : ids) {
    // The slug comes from the article's own draws, so the address matches the row WriteRows makes
    // for this id under the same options.
    const Article a = MakeArticle(options, layout, id);
    if (keys_only) {
      std::printf("%lld %s\n", static_cast<long long>(id), a.slug.c_str());
    } else {
      std::printf("/%lld/%s\n", static_cast<long long>(id), a.slug.c_str());
    }
  }
}

void Summary(const Options& options, const Layout& layout) {
  std::printf("first_day=%s\nlast_day=%s\nbig_day=%s\nbig_day_articles=%lld\nspan_articles=%lld\n",
              IsoDate(layout.span_first_day()).c_str(), IsoDate(options.end_day).c_str(),
              IsoDate(layout.big_day()).c_str(), static_cast<long long>(options.big_day),
              static_cast<long long>(options.articles));
  // The day number counts from 1970-01-01, like Options::end_day.
  std::printf("first_day_number=%lld\nlast_id=%lld\nseed=%llu\n", static_cast<long long>(layout.span_first_day()),
              static_cast<long long>(layout.last_id()), static_cast<unsigned long long>(options.seed));
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  bool have_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Moves the loop's own index on to the value, so the next pass starts at the following option.
    // When an option is repeated, the last one counts.
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) Fail("missing value after " + std::string(arg));
      return argv[++i];
    };
    if (arg == "--end") {
      options.end_day = ParseIsoDate(value());
      have_end = true;
    } else if (arg == "--days") {
      options.days = ParseCount(value(), 1);
    } else if (arg == "--articles") {
      options.articles = ParseCount(value(), 1);
    } else if (arg == "--big-day") {
      // At least 1, so the day before the span always has a page.
      options.big_day = ParseCount(value(), 1);
    } else if (arg == "--seed") {
      options.seed = static_cast<uint64_t>(ParseCount(value(), 0));
    } else if (arg == "--part") {
      const std::string_view part = value();
      const size_t slash = part.find('/');
      if (slash == std::string_view::npos) Fail("--part wants K/M");
      // K counts from 0: a set in eight parts is made with 0/8 to 7/8.
      options.part = ParseCount(part.substr(0, slash), 0);
      options.parts = ParseCount(part.substr(slash + 1), 1);
      if (options.part >= options.parts) Fail("--part K/M wants K < M");
    } else if (arg == "--list-days") {
      options.mode = Options::Mode::kDays;
    } else if (arg == "--list-articles" || arg == "--list-article-keys") {
      options.mode = arg == "--list-articles" ? Options::Mode::kArticles : Options::Mode::kArticleKeys;
      options.list_count = ParseCount(value(), 1);
    } else if (arg == "--summary") {
      options.mode = Options::Mode::kSummary;
    } else {
      Fail("unknown argument: " + std::string(arg));
    }
  }
  // A flag of its own, because end_day 0 is a real date, 1970-01-01.
  if (!have_end) Fail("--end YYYY-MM-DD is required");
  // Checked after the loop, since the options come in any order. It gives every day of the span an
  // article, and MakeArticle divides by that count.
  if (options.articles < options.days) Fail("--articles must be at least --days");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  const Layout layout{options};
  switch (options.mode) {
    case Options::Mode::kRows: WriteRows(options, layout); break;
    case Options::Mode::kDays: ListDays(options, layout); break;
    case Options::Mode::kArticles: ListArticles(options, layout, false); break;
    case Options::Mode::kArticleKeys: ListArticles(options, layout, true); break;
    case Options::Mode::kSummary: Summary(options, layout); break;
  }
  // Output may still be in the stdio buffer here, so a full disk or a closed pipe can show up only
  // at this flush; the status tells the caller that the set is incomplete.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
