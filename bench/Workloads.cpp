// Workload generation: deterministic pages written once per engine syntax,
// with the expected page built alongside.
#include "Workloads.h"

#include <sys/stat.h>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace bench {

// The order is that of the fields in each row that table() builds; values are matched to these
// keys by position.
const char* const kRowKeys[5] = {"id", "name", "size", "date", "kind"};

namespace {

// Our templates are read in pieces of this size and a tag must lie within one.
constexpr std::size_t kChunk = 65536;

// A linear congruential generator whose sequence depends on the seed alone, so a workload comes
// out the same on every run.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  unsigned next(unsigned bound) {
    // The multiplication is meant to overflow: unsigned arithmetic wraps modulo 2^64.
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat after short periods, so only the top 31 are used.
    // `bound` must not be zero.
    return static_cast<unsigned>((state_ >> 33) % bound);
  }

 private:
  std::uint64_t state_;
};

// Plain words; none holds a byte that any engine treats as markup.
const char* const kWords[] = {
    "the",    "report",   "shows",  "that",    "sales",  "grew",      "in",      "every",
    "region", "while",    "costs",  "fell",    "Zürich", "café",      "naïve",   "déjà",
    "vu",     "of",       "a",      "quiet",   "year",   "with",      "new",     "stores",
    "opened", "and",      "old",    "ones",    "closed", "customers", "came",    "back",
    "after",  "the",      "summer", "holiday", "margin", "improved",  "slowly",  "but",
    "steady", "numbers",  "tell",   "more",    "than",   "words",     "Ålesund", "Łódź",
    "forty",  "thousand", "bytes",  "of",      "text",   "go",        "by",      "here"};
// Taken from the array, so the list can grow freely, but a change in its length alters the
// generated text.
constexpr unsigned kWordCount = sizeof kWords / sizeof kWords[0];

// Builds one page in every syntax at once.
class PageWriter {
 public:
  // The same bytes go into all four templates and the expected page, so `s` must hold nothing that
  // one of the engines would read as a tag.
  void text(const std::string& s) {
    w_.ours += s;
    w_.ctemplate += s;
    w_.mustache += s;
    w_.jinja += s;
    w_.expected += s;
  }

  // A top-level placeholder. Kept within one of our read pieces by padding
  // with blanks, which every engine then writes too.
  void placeholder(const std::string& key, const std::string& value) {
    const std::string tag = "[%" + key + "%]";
    const std::size_t offset = w_.ours.size() % kChunk;
    // A tag may end exactly at the boundary. Example: at size 65530 the 7-byte tag "[%k12%]" would
    // cross it, so 6 blanks are written and the tag starts at 65536. The padding goes through
    // text() so that the expected page has it too.
    if (offset + tag.size() > kChunk) text(std::string(kChunk - offset, ' '));
    w_.ours += tag;
    w_.ctemplate += "{{" + key + "}}";
    // Three braces ask mustache for the value unescaped; two would escape HTML characters.
    w_.mustache += "{{{" + key + "}}}";
    w_.jinja += "{{ " + key + " }}";
    w_.expected += value;
  }

  // The section "rows": one table row per entry of w.rows.
  void rowSection() {
    static const char* const cellOpen = "<td>";
    static const char* const cellClose = "</td>";
    // The line breaks after the block tag and the end tag are not in the expected page, so the
    // pages agree only when the renderer drops them.
    std::string ours = "[%%block=rows%]\n<tr>";
    std::string ct = "{{#rows}}<tr>";
    std::string mu = "{{#rows}}<tr>";
    std::string ji = "{% for r in rows %}<tr>";
    for (const char* key : kRowKeys) {
      ours += std::string(cellOpen) + "[%" + key + "%]" + cellClose;
      ct += std::string(cellOpen) + "{{" + key + "}}" + cellClose;
      mu += std::string(cellOpen) + "{{{" + key + "}}}" + cellClose;
      ji += std::string(cellOpen) + "{{ r['" + key + "'] }}" + cellClose;
    }
    ours += "</tr>\n[%%end%]\n";
    ct += "</tr>\n{{/rows}}";
    mu += "</tr>\n{{/rows}}";
    ji += "</tr>\n{% endfor %}";
    // Holds the whole section to one piece, not just each tag. It does not pad as placeholder()
    // does, so the text written before the section must be short enough.
    if (w_.ours.size() % kChunk + ours.size() > kChunk) {
      throw std::logic_error("section crosses a read piece");
    }
    w_.ours += ours;
    w_.ctemplate += ct;
    w_.mustache += mu;
    w_.jinja += ji;
    // Reads w_.rows, so the rows must be in place before this call. With no rows the expected page
    // gets nothing here, though the templates still hold the section.
    for (const std::vector<std::string>& row : w_.rows) {
      w_.expected += "<tr>";
      for (const std::string& value : row) w_.expected += cellOpen + value + cellClose;
      w_.expected += "</tr>\n";
    }
  }

  // A reference to the page under construction: it sees every later write, which article() uses to
  // measure its progress.
  Workload& workload() { return w_; }

 private:
  Workload w_;
};

// Words are joined by single blanks with none at either end, so callers add their own separator.
// Draws one random number per word.
std::string words(Random& random, unsigned count) {
  std::string s;
  for (unsigned i = 0; i < count; ++i) {
    if (i != 0) s += ' ';
    s += kWords[random.next(kWordCount)];
  }
  return s;
}

// Gives the title back so that the caller can store it as an item in the same statement that
// writes it.
std::string header(PageWriter& page, const std::string& title) {
  page.text("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>");
  page.placeholder("title", title);
  page.text("</title></head>\n<body>\n");
  return title;
}

void footer(PageWriter& page) {
  page.text("</body></html>\n");
}

// Text of about `bytes` bytes with one placeholder per `spacing` bytes of text,
// cycling through `keys` distinct keys.
Workload article(const std::string& name, std::size_t bytes, std::size_t spacing, unsigned keys) {
  PageWriter page;
  Workload& w = page.workload();
  w.name = name;
  // Seeding from size and key count gives each size its own text while keeping it repeatable.
  Random random(bytes * 31 + keys);
  const std::string title = "Quarterly report \xE2\x80\x94 Z\xC3\xBCrich";
  // The title must be item 0, because the loop below picks its keys from index 1 on.
  w.items.emplace_back("title", header(page, title));
  for (unsigned k = 0; k < keys; ++k) {
    // One to three words; every fifth value also gets a number, such as 1185 for k = 5.
    std::string value = words(random, 1 + random.next(3));
    if (k % 5 == 0) value += " " + std::to_string(1000 + k * 37);
    w.items.emplace_back("k" + std::to_string(k), value);
  }
  page.text("<article>\n<h1>");
  page.placeholder("title", title);
  page.text("</h1>\n");
  unsigned next = 0;
  // The size is that of our template and is checked once per paragraph, so the result runs
  // somewhat past `bytes`.
  while (w.ours.size() < bytes) {
    page.text("<p>");
    for (unsigned sentence = 0; sentence < 4; ++sentence) {
      // Text is added three words at a time until at least `spacing` bytes stand before the
      // placeholder.
      const std::size_t start = w.ours.size();
      while (w.ours.size() - start < spacing) page.text(words(random, 3) + " ");
      // With 30 keys, next = 0 picks item 1 ("k0"), 29 picks item 30 ("k29"), and 30 returns to
      // item 1.
      const Item& item = w.items[1 + next % keys];
      ++next;
      page.placeholder(item.first, item.second);
      page.text(". ");
    }
    page.text("</p>\n");
  }
  page.text("</article>\n");
  footer(page);
  // `w` is a reference into `page`, so a plain return would copy all the strings. The page is not
  // used afterwards.
  return std::move(w);
}

// A page of at least `bytes` bytes of paragraphs and no tags.
Workload passthrough(std::size_t bytes) {
  PageWriter page;
  Workload& w = page.workload();
  w.name = "passthrough";
  // The seed is fixed. As no placeholder is written, the templates and the expected page are byte
  // for byte the same, and items and rows stay empty.
  Random random(7);
  page.text("<!DOCTYPE html>\n<html><head><title>Plain</title></head>\n<body>\n");
  while (w.ours.size() < bytes) page.text("<p>" + words(random, 40 + random.next(40)) + "</p>\n");
  footer(page);
  return std::move(w);
}

// A title and one section of `rowCount` rows of 5 placeholders.
Workload table(const std::string& name, std::size_t rowCount) {
  PageWriter page;
  Workload& w = page.workload();
  w.name = name;
  static const char* const kinds[] = {"text/plain", "image/png", "application/pdf"};
  w.rows.reserve(rowCount);
  for (std::size_t i = 0; i < rowCount; ++i) {
    const std::string n = std::to_string(i + 1);
    char date[16];
    // Days stop at 28, so every month and day pair is a real date: i = 30 gives 2024-07-03. The
    // ten characters and the terminator fit the buffer.
    std::snprintf(date, sizeof date, "2024-%02u-%02u", static_cast<unsigned>(i % 12 + 1),
                  static_cast<unsigned>(i % 28 + 1));
    // Fields follow kRowKeys. Every tenth name holds two-byte UTF-8 characters, and sizes spread
    // over 1 to 100000: i = 20 gives 158380 % 100000 + 1 = 58381.
    w.rows.push_back({n, i % 10 == 0 ? "r\xC3\xA9sum\xC3\xA9-" + n + ".pdf" : "file-" + n + ".txt",
                      std::to_string((i * 7919) % 100000 + 1), date, kinds[i % 3]});
  }
  const std::string title = "Files in /home/ann \xE2\x80\x94 " + std::to_string(rowCount);
  w.items.emplace_back("title", header(page, title));
  page.text("<table>\n");
  page.rowSection();
  page.text("</table>\n");
  footer(page);
  return std::move(w);
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    // Where char is signed, UTF-8 bytes are negative and would pass the control character test
    // below. As unsigned they are copied unchanged, which JSON allows.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also sets the stream's error state, so this one test covers opening and writing.
  if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace

std::vector<std::string> workloadNames() {
  return {"passthrough",   "table",          "article",   "size-4K",    "size-400K",
          "size-4M",       "size-40M",       "blocks-10", "blocks-100", "blocks-1000",
          "blocks-100000", "blocks-1000000", "blocks-0"};
}

Workload makeWorkload(const std::string& name) {
  // The article: about 40 KB with 300 placeholders; the size sweep keeps its density.
  constexpr std::size_t kSpacing = 130;
  // This is 4 MiB, or 4194304 bytes, while the "size-" names count in powers of ten.
  if (name == "passthrough") return passthrough(std::size_t{4} << 20);
  if (name == "article") return article(name, 40000, kSpacing, 300);
  // About 4000 / 130 = 30 placeholders fit here, so 300 keys would leave most items unused.
  if (name == "size-4K") return article(name, 4000, kSpacing, 30);
  if (name == "size-400K") return article(name, 400000, kSpacing, 300);
  if (name == "size-4M") return article(name, 4000000, kSpacing, 300);
  if (name == "size-40M") return article(name, 40000000, kSpacing, 300);
  if (name == "table") return table(name, 10000);
  const std::string blocks = "blocks-";
  if (name.compare(0, blocks.size(), blocks) == 0) {
    // Accepts any row count, also ones that workloadNames() does not list. Without a number after
    // the dash std::stoul throws.
    return table(name, std::stoul(name.substr(blocks.size())));
  }
  throw std::invalid_argument("unknown workload " + name);
}

std::string templatePath(const std::string& dir, const std::string& name, const char* engine) {
  return dir + "/" + name + "/" + engine + ".tpl";
}

void writeWorkload(const Workload& w, const std::string& dir) {
  // mkdir makes one level at a time, so `dir` comes before `base`. Its result is ignored because
  // the directories may exist already; if one is really absent, writeFile throws.
  const std::string base = dir + "/" + w.name;
  ::mkdir(dir.c_str(), 0755);
  ::mkdir(base.c_str(), 0755);
  writeFile(templatePath(dir, w.name, "ours"), w.ours);
  writeFile(templatePath(dir, w.name, "ctemplate"), w.ctemplate);
  writeFile(templatePath(dir, w.name, "mustache"), w.mustache);
  writeFile(templatePath(dir, w.name, "jinja"), w.jinja);
  writeFile(base + "/expected.html", w.expected);

  // The JSON holds the items as an object and each row as an array whose values stand in the order
  // of "rowKeys".
  std::string json = "{\"items\": {";
  for (std::size_t i = 0; i < w.items.size(); ++i) {
    json +=
        (i != 0 ? ", " : "") + jsonString(w.items[i].first) + ": " + jsonString(w.items[i].second);
  }
  json += "},\n\"rowKeys\": [";
  for (std::size_t i = 0; i < 5; ++i) json += (i != 0 ? ", " : "") + jsonString(kRowKeys[i]);
  json += "],\n\"rows\": [";
  for (std::size_t r = 0; r < w.rows.size(); ++r) {
    json += r != 0 ? ",\n[" : "\n[";
    for (std::size_t i = 0; i < w.rows[r].size(); ++i) {
      json += (i != 0 ? ", " : "") + jsonString(w.rows[r][i]);
    }
    json += "]";
  }
  json += "]}\n";
  writeFile(base + "/data.json", json);
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  // For an empty file this inserts nothing and marks `bytes` as failed, but str() still returns
  // the empty string.
  bytes << file.rdbuf();
  return bytes.str();
}

}  // namespace bench
