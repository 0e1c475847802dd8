// Relative URLs, root paths and the common folder of a site's pages: each
// equal to what std::filesystem gives, whatever the depths.
#include "htmlbuild/site/Listing.h"
#include "htmlbuild/site/ListingPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What the URL was before string arithmetic: through std::filesystem.
std::string byFilesystem(const std::string& from, const std::string& to) {
  // The target is taken relative to the folder of `from`, since a browser resolves a relative URL
  // against the page's folder. lexically_relative works on the text alone, so none of these paths
  // need exist. From /s/out/posts/a.html the folder is /s/out/posts, and /s/out/index.html becomes
  // ../index.html.
  std::string url = htmlbuild::urlPathOf(
      fs::path(to).lexically_relative(fs::path(from).parent_path()).generic_string());
  const std::size_t colon = url.find(':');
  // A colon before the first slash would make the start read as a URL scheme, so re:work.html
  // becomes ./re:work.html. Without a slash, find gives npos, the largest value, and the
  // comparison still holds.
  if (colon != std::string::npos && colon < url.find('/')) url.insert(0, "./");
  return url;
}

TEST(RelativeUrl, Cases) {
  struct Case {
    const char* from;
    const char* to;
    const char* url;
  };
  // Folders have to be compared by whole names: "ab" and "a" share a letter but no folder, hence
  // ../a/i.html. A target that is a folder gets no trailing slash, and the page's own folder is
  // ".".
  const Case cases[] = {
      {"/s/out/posts/a.html", "/s/out/index.html", "../index.html"},
      {"/s/out/index.html", "/s/out/posts/a.html", "posts/a.html"},
      {"/s/out/a/b/c/d.html", "/s/out/x/y.html", "../../../x/y.html"},
      {"/s/out/a/b/i.html", "/s/out", "../.."},
      {"/s/out/a/i.html", "/s/out/a", "."},
      {"/s/out/ab/i.html", "/s/out/a/i.html", "../a/i.html"},
      {"/s/out/a/i.html", "/s/out/ab/i.html", "../ab/i.html"},
      {"/s/out/a/i.html", "/s/out/a.html", "../a.html"},
      {"/s/o/p.html", "/s/o/p.html", "p.html"},
      {"/a.html", "/b/c.html", "b/c.html"},
      {"/a.html", "/", "."},
      {"/s/out/i.html", "/s/out/50% off?.html", "50%25%20off%3F.html"},
      {"/s/out/i.html", "/s/out/a%2Fb.html", "a%252Fb.html"},
      {"/s/out/i.html", "/s/out/re:work.html", "./re:work.html"},
      {"/s/out/i.html", "/s/out/d\xC3\xA9j\xC3\xA0.html", "d\xC3\xA9j\xC3\xA0.html"},
      {"/s/out/x/../i.html", "/s/out/i.html", "i.html"},
      {"/s/out//a/i.html", "/s/out/b.html", "../b.html"},
      {"out/posts/a.html", "out/index.html", "../index.html"},
      {"a.html", "b/c.html", "b/c.html"},
      {"out/a.html", "out", "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(htmlbuild::relativeUrl(c.from, c.to), c.url) << c.from << " -> " << c.to;
    // Ties the reference function to the same literals, as the tree test below has nothing else to
    // compare with.
    EXPECT_EQ(htmlbuild::relativeUrl(c.from, c.to), byFilesystem(c.from, c.to))
        << c.from << " -> " << c.to;
  }
}

// Every page to every page and folder of a small tree whose names share
// their beginnings ("a", "ab", "a.html"), at every depth.
TEST(RelativeUrl, EveryPairOfATreeAsTheFilesystemGivesIt) {
  const std::vector<std::string> folders = {"/s", "/s/a", "/s/ab", "/s/a/b", "/s/a/b/c", "/s/b",
                                            "/t"};
  // A copy, because the loop adds to `paths` while walking `folders`; growing the vector being
  // walked could invalidate its iterators. It ends with 7 + 7 * 4 = 35 entries, some of them twice
  // (/s/a is a folder and also a name in /s).
  std::vector<std::string> paths = folders;
  for (const std::string& folder : folders) {
    for (const char* name : {"a", "a.html", "ab.html", "index.html"}) {
      paths.push_back(folder + "/" + name);
    }
  }
  for (const std::string& from : paths) {
    for (const std::string& to : paths) {
      EXPECT_EQ(htmlbuild::relativeUrl(from, to), byFilesystem(from, to)) << from << " -> " << to;
      // Both lose their leading slash together: lexically_relative gives an empty path when one
      // side is absolute and the other relative.
      const std::string relativeFrom = from.substr(1);
      const std::string relativeTo = to.substr(1);
      EXPECT_EQ(htmlbuild::relativeUrl(relativeFrom, relativeTo),
                byFilesystem(relativeFrom, relativeTo))
          << relativeFrom << " -> " << relativeTo;
    }
  }
}

TEST(CommonFolder, Cases) {
  struct Case {
    std::vector<std::string> files;
    const char* folder;
  };
  // The last part of each path counts as a file name, even where another path uses it as a folder:
  // /s/out/a beside /s/out/a/c.html gives /s/out. Absolute paths share at least "/", while an
  // absolute and a relative one share nothing and give "".
  const Case cases[] = {
      {{"/s/out/a.html", "/s/out/b/c.html"}, "/s/out"},
      {{"/s/out/b/c.html", "/s/out/a.html"}, "/s/out"},
      {{"/s/out/ab/c.html", "/s/out/a/c.html"}, "/s/out"},
      {{"/s/out/a/c.html", "/s/out/a"}, "/s/out"},
      {{"/x/a.html", "/y/b.html"}, "/"},
      {{"/a.html", "/s/b.html"}, "/"},
      {{"/s/out/a.html"}, "/s/out"},
      {{"out/a.html", "out/b/c.html"}, "out"},
      {{"a.html", "out/b.html"}, ""},
      {{"/s/out/./a.html", "/s/out/b/c.html"}, "/s/out"},
      {{"/s/out/a.html", "out/b.html"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(htmlbuild::commonFolder(c.files), c.folder) << c.files[0];
    EXPECT_EQ(htmlbuild::commonFolder(c.files), htmlbuild::commonFolderByFilesystem(c.files))
        << c.files[0];
  }
}

TEST(CommonFolder, EveryPairAndTripleOfATreeAsTheFilesystemGivesIt) {
  std::vector<std::string> paths;
  for (const char* folder : {"", "/s", "/s/a", "/s/ab", "/s/a/b", "/s/a/b/c", "/s/b", "/t"}) {
    for (const char* name : {"a", "a.html", "index.html"}) {
      paths.push_back(std::string(folder) + "/" + name);
    }
  }
  for (const std::string& a : paths) {
    for (const std::string& b : paths) {
      // Three fixed thirds keep the count at 24 * 24 * 3: /a, which pulls the result up to "/",
      // then /s/a/a.html and /s/a/b/index.html. Where `c` equals `a` or `b`, the triple amounts to
      // a pair.
      for (const std::string& c : {paths[0], paths[7], paths[14]}) {
        const std::vector<std::string> files = {a, b, c};
        EXPECT_EQ(htmlbuild::commonFolder(files), htmlbuild::commonFolderByFilesystem(files))
            << a << " " << b << " " << c;
      }
    }
  }
}

TEST(RootFrom, Cases) {
  struct Case {
    const char* file;
    const char* root;
    const char* up;
  };
  // A file directly in the root gives "." and not an empty string, which a following slash would
  // turn into an absolute path.
  const Case cases[] = {
      {"/s/out/posts/a.html", "/s/out", ".."},
      {"/s/out/a.html", "/s/out", "."},
      {"/s/out/a/b/c.html", "/s/out", "../.."},
      {"/a.html", "/", "."},
      {"/s/a.html", "/", ".."},
      {"out/posts/a.html", "out", ".."},
  };
  for (const Case& c : cases) EXPECT_EQ(htmlbuild::rootFrom(c.file, c.root), c.up) << c.file;
}

TEST(GroupName, Cases) {
  // A run of other characters becomes one hyphen, and none is left at the ends, so "../../etc"
  // cannot climb out of a folder. ASCII letters are lowered, but the two-byte capital in the fifth
  // case stays. 200 bytes is the longest value here that is kept whole.
  const std::pair<std::string, std::string> cases[] = {
      {"C++ & HTML", "c-html"}, {"../../etc", "etc"}, {"", "-"}, {"a/b", "a-b"},
      {"\xC3\x9Cn\xC3\xAF", "\xC3\x9Cn\xC3\xAF"}, {std::string(200, 'a'), std::string(200, 'a')},
  };
  for (const auto& [value, name] : cases) EXPECT_EQ(htmlbuild::groupName(value), name) << value;
}

TEST(GroupName, ALongValueFitsAFileNameAndStaysApartFromItsNeighbours) {
  // A file name takes 255 bytes: a tag longer than a name may be cannot
  // fail its page, nor meet another long tag of the same start.
  const std::string values[] = {std::string(300, 'a'), std::string(300, 'a') + "b",
                                std::string(201, 'a'), std::string(150, 'a') + std::string(100, '\xE9')};
  // The first three values agree in their first 201 bytes, so cutting alone would give them one
  // name; the set would then hold fewer than four.
  std::set<std::string> names;
  for (const std::string& value : values) {
    const std::string name = htmlbuild::groupName(value);
    EXPECT_LE(name.size(), 200u) << value;
    EXPECT_EQ(htmlbuild::groupName(value), name);
    for (std::size_t at = 0; at < name.size(); ++at) {
      EXPECT_NE(name[at], '/');
    }
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 4u);
  // Cut between characters, never inside one.
  std::string accents = "a";
  // The single "a" puts each two-byte character at an odd offset, so a cut between characters
  // leaves an odd length and a cut inside one an even length. The whole is 1 + 300 = 301 bytes,
  // long enough to be shortened.
  for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";
  const std::string name = htmlbuild::groupName(accents);
  // `accents` holds no hyphen, so the last one in the name ends the part kept from the value.
  const std::string kept = name.substr(0, name.rfind('-'));
  EXPECT_EQ(kept.size() % 2, 1u) << name;  // "a" and whole two-byte characters
  EXPECT_EQ(kept.substr(kept.size() - 2), "\xC3\xA9");
}

}  // namespace
