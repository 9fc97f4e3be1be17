// Real-prose corpora for the benchmarks, in Windows-1252.
//
// The texts come from Debian's documentation packages: the chapters of
// debian-handbook (HTML, English, French and German, markup stripped) and of
// debian-reference-en (HTML). `make bench` installs both. Nothing here is
// committed: the corpus is read from the installed packages and replicated to
// reach the sizes a benchmark asks for.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace bench {

// Converts UTF-8 to Windows-1252; characters the code page lacks become '?'.
inline std::string Utf8ToWin1252(const std::string& in) {
  struct Extra {
    uint32_t cp;
    unsigned char b;
  };
  static const Extra kExtra[] = {
      {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86}, {0x2021, 0x87},
      {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C}, {0x017D, 0x8E}, {0x2018, 0x91},
      {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98},
      {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B}, {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F}};
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0F;
      n = 3;
    } else if ((c >> 3) == 30) {
      cp = c & 0x07;
      n = 4;
    } else {
      out += '?';
      ++i;
      continue;
    }
    if (i + n > in.size()) break;
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
    i += n;
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out += static_cast<char>(cp);
      continue;
    }
    char b = '?';
    for (const Extra& e : kExtra)
      if (e.cp == cp) {
        b = static_cast<char>(e.b);
        break;
      }
    out += b;
  }
  return out;
}

// Strips tags, decodes the common entities, and folds runs of blanks.
inline std::string StripHtml(const std::string& html) {
  std::string text;
  text.reserve(html.size() / 2);
  bool inTag = false, blank = false;
  for (size_t i = 0; i < html.size(); ++i) {
    char c = html[i];
    if (inTag) {
      if (c == '>') inTag = false;
      continue;
    }
    if (c == '<') {
      // Skip script and style bodies whole.
      for (const char* skip : {"<script", "<style"}) {
        if (html.compare(i, std::char_traits<char>::length(skip), skip) == 0) {
          std::string close = std::string("</") + (skip + 1);
          size_t end = html.find(close, i);
          if (end != std::string::npos) i = end;
        }
      }
      inTag = true;
      if (!blank) {
        text += ' ';
        blank = true;
      }
      continue;
    }
    if (c == '&') {
      static const std::pair<const char*, char> kEntities[] = {{"&amp;", '&'},  {"&lt;", '<'},   {"&gt;", '>'},
                                                               {"&quot;", '"'}, {"&#39;", '\''}, {"&nbsp;", ' '}};
      bool done = false;
      for (const auto& [name, ch] : kEntities) {
        size_t len = std::char_traits<char>::length(name);
        if (html.compare(i, len, name) == 0) {
          text += ch;
          i += len - 1;
          done = true;
          break;
        }
      }
      if (done) {
        blank = false;
        continue;
      }
    }
    bool isBlank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (isBlank) {
      if (!blank) text += (c == '\n' ? '\n' : ' ');
      blank = true;
    } else {
      text += c;
      blank = false;
    }
  }
  return text;
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The whole prose corpus as one Windows-1252 text (about 4 MB).
inline const std::string& Prose() {
  static const std::string prose = [] {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (const char* dir : {"/usr/share/doc/debian-handbook/html/en-US", "/usr/share/doc/debian-handbook/html/fr-FR",
                            "/usr/share/doc/debian-handbook/html/de-DE", "/usr/share/debian-reference"}) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".html") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::string all;
    for (const auto& f : files) {
      all += Utf8ToWin1252(StripHtml(ReadFile(f)));
      all += "\r\n";
    }
    if (all.size() < 100000)
      throw std::runtime_error("benchmark corpus missing: install debian-handbook and debian-reference-en");
    return all;
  }();
  return prose;
}

// `count` memo texts of `minBytes` to `maxBytes` bytes each, cut from the corpus
// at word boundaries and replicated as needed. The same seed gives the same texts.
inline std::vector<std::string> Memos(size_t count, size_t minBytes, size_t maxBytes, uint32_t seed = 42) {
  const std::string& prose = Prose();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> len(minBytes, maxBytes);
  std::uniform_int_distribution<size_t> start(0, prose.size() - 1);
  std::vector<std::string> memos;
  memos.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    size_t n = len(rng);
    size_t at = start(rng);
    while (at < prose.size() && prose[at] != ' ') ++at;
    std::string m;
    m.reserve(n);
    while (m.size() < n) {
      if (at >= prose.size()) at = 0;
      size_t take = std::min(n - m.size(), prose.size() - at);
      m.append(prose, at, take);
      at += take;
    }
    memos.push_back(std::move(m));
  }
  return memos;
}

// Distinct words of the corpus (letters only, at least `minLen` long), in the
// order they first occur; benchmarks draw their search words from these.
inline std::vector<std::string> Words(size_t minLen = 4) {
  const std::string& prose = Prose();
  std::vector<std::string> words;
  std::unordered_set<std::string> seen;
  std::string w;
  for (char c : prose) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u >= 0xC0) {
      w += c;
    } else {
      if (w.size() >= minLen && seen.insert(w).second) words.push_back(w);
      w.clear();
    }
  }
  return words;
}

}  // namespace bench
