/*
 * Writes a repository's members into an object the caller has opened and will close, one package
 * after another until a count or a size is reached. Names, texts and numbers come from the
 * caller's generator, so adding or moving a random field changes all that is drawn after it.
 */
#include "bench/common/repository_document.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace bench {

void write_repository_members(brumo_vpm::json::Writer& w, std::mt19937& random, const RepositoryShape& shape) {
  auto word = [&](int length) {
    std::string text;
    for (int i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + random() % 26));
    return text;
  };
  w.key("name");
  w.string(fmt::format("Repository {}", shape.id));
  w.key("id");
  w.string(shape.id);
  w.key("url");
  w.string(fmt::format("https://example.com/{}/index.json", shape.id));
  w.key("author");
  w.string("Example Author <author@example.com>");
  w.key("packages");
  w.begin_object();
  // A non-zero package count wins over the byte target. The size covers the writer's whole text,
  // including what was there before, and is checked only between packages. With both at 0 no
  // package is written.
  for (std::size_t p = 0; shape.packages != 0 ? p < shape.packages : w.text().size() < shape.target_bytes; ++p) {
    // The trailing index keeps names unique even when the random word repeats.
    const std::string name = fmt::format("com.{}.{}.{}", shape.id, word(6), p);
    w.key(name);
    w.begin_object();
    w.key("versions");
    w.begin_object();
    for (int v = 0; v < shape.versions_per_package; ++v) {
      const bool last = v == shape.versions_per_package - 1;
      // Only the last version is a prerelease. With eight versions, package 9 has 1.1.2 for v = 5
      // and 7.0.0-beta.4 for v = 7.
      const std::string version =
          last ? fmt::format("{}.0.0-beta.{}", v, p % 5) : fmt::format("{}.{}.{}", v / 4, v % 4, p % 7);
      w.key(version);
      w.begin_object();
      w.key("name");
      w.string(name);
      w.key("version");
      w.string(version);
      w.key("displayName");
      w.string(fmt::format("{} {} \u00e9dition", word(5), word(8)));
      w.key("description");
      std::string description;
      for (int i = 0; i < 8; ++i) description += word(3 + static_cast<int>(random() % 7)) + " ";
      // Quotes and a tab must be escaped in JSON, so readers can't just copy the text through.
      description += "\"quoted\" and a tab\t.";
      w.string(description);
      w.key("unity");
      w.string("2022.3");
      w.key("url");
      w.string(fmt::format("https://example.com/packages/{}/{}-{}.zip", name, name, version));
      w.key("zipSHA256");
      w.string(word(64));
      w.key("author");
      w.begin_object();
      w.key("name");
      w.string(word(10));
      w.key("email");
      w.string(word(8) + "@example.com");
      w.key("url");
      w.string("https://example.com/" + word(8));
      w.end_object();
      w.key("dependencies");
      w.begin_object();
      w.key("com.unity.mathematics");
      w.string("1.2.6");
      w.end_object();
      w.key("vpmDependencies");
      w.begin_object();
      w.key("com.ziruro.base");
      w.string(">=3.5.0");
      for (std::size_t d = 0; d < 2; ++d) {
        // The indexes wrap at 50: package 49 depends on dep49 and dep0, with ranges ^1.v.0 and
        // ^2.v.0.
        w.key(fmt::format("com.{}.dep{}", shape.id, (p + d) % 50));
        w.string(fmt::format("^{}.{}.0", d + 1, v));
      }
      w.end_object();
      // Packages 0, 4, 8 and so on have this member, so readers meet manifests with and without
      // it.
      if (p % 4 == 0) {
        w.key("legacyFolders");
        w.begin_object();
        // The backslash puts an escape into a key as well as into values.
        w.key("Assets\\" + word(8));
        w.string(word(32));
        w.end_object();
      }
      w.key("keywords");
      w.begin_array();
      w.string(word(5));
      w.string(word(7));
      w.end_array();
      w.key("size");
      w.integer(static_cast<std::int64_t>(random() % 10'000'000));
      w.key("rating");
      w.number(static_cast<double>(random() % 1000) / 100.0);
      w.end_object();
    }
    w.end_object();
    w.end_object();
  }
  w.end_object();
}

}  // namespace bench
