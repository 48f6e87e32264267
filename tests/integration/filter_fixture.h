// The directory and the filter grammar of the filter differential tests
// (the translation against the in-memory test, and korvex-export --filter
// against the same filters tested in memory): a fixed directory of people
// under units whose names differ where an unescaped '_' would match, and a
// small grammar of filters driven by a seed.
//
// Where the translation and the in-memory test could legitimately differ the
// grammar stays away: values hold no '*' outside substring terms (the
// translation rewrites '*' in GE and LE values to '%'), and no parenthesis
// or backslash that the filter syntax would read.
#ifndef KORVEX_TESTS_INTEGRATION_FILTER_FIXTURE_H_
#define KORVEX_TESTS_INTEGRATION_FILTER_FIXTURE_H_

#include <algorithm>
#include <cctype>
#include <iterator>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <fstream>

#include "integration/store_fixture.h"

namespace filter_fixture {

// ---------------------------------------------------------------------------
// The fixture directory
// ---------------------------------------------------------------------------

// The extra schema file given to init: the integer-rule attribute uidNumber
// (RFC 2307) is in the default schema, so it adds nothing.
inline constexpr char kExtraSchema[] = "# uidNumber comes with the default schema\n";
// Catalogued besides korvex-store's default set.
inline const std::vector<std::string> kExtraCatalogs = {"uidnumber", "description", "employeenumber"};
// The attributes filters are made of (all catalogued).
inline const std::vector<std::string> kFilterTypes = {
    "cn",        "sn",          "givenname",      "mail", "telephonenumber", "uid", "objectclass",
    "uidnumber", "description", "employeenumber", "ou"};
constexpr char kSuffix[] = "o=Korvex Test";
constexpr uint32_t kFixtureSeed = 20240611;
constexpr int kPeople = 260;

struct FixtureEntry {
  std::string dn;
  int parent = -1;  // index of the parent entry; -1 for the suffix
  std::vector<std::pair<std::string, std::vector<std::string>>> attrs;  // lower-case types
};

inline const char* const kFirst[] = {"John",  "john", "JOHN",  "Mary", "Anne", "Ann",   "Zoë",
                              "Élise", "Bob",  "Bobby", "al_x", "a%b",  "Jo hn", "Mark"};
inline const char* const kLast[] = {"Smith",   "smith",   "SMITH ",       " Smith",        "Smyth",
                             "Jones",   "O'Brien", "van der Berg", "van  der berg", "Müller",
                             "Mueller", "50% Off", "x_y"};
inline const char* const kDescriptions[] = {"Head of Sales", "head of sales", "Head  of   Sales ",
                                     "50% off",       "a_b",           "x\\y",
                                     "Ünïcode text",  "sales",         "SALES"};
inline const char* const kClasses[] = {"person", "organizationalPerson", "inetOrgPerson"};

inline std::vector<FixtureEntry> MakeFixture() {
  std::mt19937 rng(kFixtureSeed);
  auto pick = [&](auto& pool) { return std::string(pool[rng() % std::size(pool)]); };
  auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  std::vector<FixtureEntry> entries;
  entries.push_back(
      {kSuffix, -1, {{"objectclass", {"top", "organization"}}, {"o", {"Korvex Test"}}}});
  auto addUnit = [&](const std::string& ou, int parent) {
    entries.push_back({"ou=" + ou + "," + entries[parent].dn,
                       parent,
                       {{"objectclass", {"top", "organizationalUnit"}}, {"ou", {ou}}}});
    return static_cast<int>(entries.size()) - 1;
  };
  const int people = addUnit("People", 0);
  // Two units whose names differ where an unescaped '_' would match.
  const int underscore = addUnit("a_b", 0);
  const int lookalike = addUnit("aXb", 0);
  addUnit("Groups", 0);
  for (int i = 0; i < kPeople; ++i) {
    const int parent = i % 10 == 0 ? underscore : i % 10 == 1 ? lookalike : people;
    char uid[16];
    std::snprintf(uid, sizeof uid, "u%04d", i);
    FixtureEntry e{std::string("uid=") + uid + "," + entries[parent].dn, parent, {}};
    std::vector<std::string> classes = {"top"};
    for (int c = 0; c < 3; ++c)
      if (c == 0 || chance(60)) classes.push_back(kClasses[c]);
    // uid, mail and the rest on any of the classes; uidNumber has no class.
    classes.push_back("extensibleObject");
    e.attrs.push_back({"objectclass", classes});
    e.attrs.push_back({"uid", {uid}});
    std::vector<std::string> cns;
    const int cnCount = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < cnCount; ++k) {
      std::string cn = pick(kFirst) + (chance(20) ? "  " : " ") + pick(kLast);
      // One value per entry for names equal by caseIgnoreMatch (case and
      // blanks aside): a load that checks values refuses the second.
      auto fold = [](const std::string& s) {
        std::string f;
        for (const char c : s) {
          if (c == ' ' && (f.empty() || f.back() == ' ')) continue;
          f.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
        if (!f.empty() && f.back() == ' ') f.pop_back();
        return f;
      };
      if (std::none_of(cns.begin(), cns.end(), [&](const std::string& c) { return fold(c) == fold(cn); }))
        cns.push_back(cn);
    }
    e.attrs.push_back({"cn", cns});
    e.attrs.push_back({"sn", {pick(kLast)}});
    if (chance(70)) e.attrs.push_back({"givenname", {pick(kFirst)}});
    if (chance(75)) {
      std::vector<std::string> mails = {std::string(uid) + "@example.com"};
      if (chance(30)) mails.push_back(pick(kFirst) + "_" + std::to_string(i % 7) + "@Example.COM");
      e.attrs.push_back({"mail", mails});
    }
    if (chance(60)) {
      const std::string digits = std::to_string(5550100 + static_cast<int>(rng() % 40));
      e.attrs.push_back(
          {"telephonenumber",
           {chance(50) ? "+1 " + digits.substr(0, 3) + "-" + digits.substr(3) : "+1" + digits}});
    }
    // Integer values compare as text: "10" sorts before "9".
    if (chance(80)) e.attrs.push_back({"uidnumber", {std::to_string(rng() % 3000)}});
    if (chance(50)) e.attrs.push_back({"description", {pick(kDescriptions)}});
    if (chance(40)) e.attrs.push_back({"employeenumber", {std::to_string(rng() % 120)}});
    entries.push_back(std::move(e));
  }
  return entries;
}

inline std::string ToLdif(const std::vector<FixtureEntry>& entries) {
  std::ostringstream out;
  out << "version: 1\n";
  for (const FixtureEntry& e : entries) {
    out << "\ndn: " << e.dn << "\n";
    for (const auto& [type, values] : e.attrs) {
      for (const std::string& v : values) {
        const bool safe = !v.empty() && v.front() != ' ' && v.back() != ' ' &&
                          std::all_of(v.begin(), v.end(),
                                      [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (safe) {
          out << type << ": " << v << "\n";
        } else {
          static const char kB64[] =
              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
          std::string b;
          for (size_t i = 0; i < v.size(); i += 3) {
            uint32_t n = static_cast<unsigned char>(v[i]) << 16;
            if (i + 1 < v.size()) n |= static_cast<unsigned char>(v[i + 1]) << 8;
            if (i + 2 < v.size()) n |= static_cast<unsigned char>(v[i + 2]);
            b += kB64[(n >> 18) & 63];
            b += kB64[(n >> 12) & 63];
            b += i + 1 < v.size() ? kB64[(n >> 6) & 63] : '=';
            b += i + 2 < v.size() ? kB64[n & 63] : '=';
          }
          out << type << ":: " << b << "\n";
        }
      }
    }
  }
  return out.str();
}

// ---------------------------------------------------------------------------
// The filter grammar
// ---------------------------------------------------------------------------

class FilterGrammar {
 public:
  FilterGrammar(uint64_t seed, const std::vector<FixtureEntry>& fixture) : rng_(seed) {
    for (const FixtureEntry& e : fixture)
      for (const auto& [type, values] : e.attrs)
        for (const std::string& v : values)
          if (Usable(v)) values_[type].push_back(v);
  }

  // A NOT inside a filter is translated only above a term or a flat AND or
  // OR of terms, so the grammar mostly negates those; deeper negations (and
  // a negated group inside a flat group) are refused, as they must be.
  std::string Filter(int depth) {
    const int r = Roll(100);
    if (depth == 0 || r < 40) return "(" + Term() + ")";
    if (r < 55) return "(!" + (Roll(100) < 80 ? Filter(0) : Filter(depth - 1)) + ")";
    std::string out = r < 78 ? "(&" : "(|";
    const int operands = 1 + Roll(3);
    for (int i = 0; i < operands; ++i) out += Filter(depth - 1);
    return out + ")";
  }

  int Roll(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

 private:
  // Text the filter syntax takes as it stands (see the file comment).
  static bool Usable(const std::string& v) {
    return v.find_first_of("()*") == std::string::npos && v.find("\\(") == std::string::npos;
  }

  std::string Term() {
    const std::string& type = kFilterTypes[Roll(static_cast<int>(kFilterTypes.size()))];
    const bool integer = type == "uidnumber";
    const int kind = Roll(100);
    std::string term;
    if (kind < 10) {
      term = type + "=*";
    } else if (kind < 40 || (integer && kind < 76)) {
      term = type + "=" + Value(type);
    } else if (kind < 76) {
      term = type + "=" + Substring(type);
    } else {
      term = type + (kind < 88 ? ">=" : "<=") + Value(type);
    }
    // A backslash before the closing parenthesis would escape it.
    if (term.back() == '\\') term += "z";
    return term;
  }

  // A stored value (often changed in case or blanks), part of one, or text
  // that is stored nowhere.
  std::string Value(const std::string& type) {
    const auto found = values_.find(type);
    if (found == values_.end() || found->second.empty() || Roll(100) < 15) {
      static const char* const kOther[] = {"nobody", "zz", "a", "5", "1000",
                                           "Smith",  " ",  "%", "_", "é"};
      return kOther[Roll(static_cast<int>(std::size(kOther)))];
    }
    std::string v = found->second[Roll(static_cast<int>(found->second.size()))];
    switch (Roll(6)) {
      case 0:
        for (char& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        break;
      case 1:
        v = "  " + v + " ";
        break;
      case 2:
        if (v.size() > 2) v = v.substr(0, v.size() / 2);
        break;
      default:
        break;
    }
    return v;
  }

  // initial*any*...*final over a stored value, with pieces cut at
  // character boundaries.
  std::string Substring(const std::string& type) {
    std::string v = Value(type);
    std::vector<size_t> cuts;
    for (size_t i = 1; i < v.size(); ++i)
      if ((static_cast<unsigned char>(v[i]) & 0xC0) != 0x80) cuts.push_back(i);
    std::vector<std::string> pieces;
    size_t from = 0;
    for (size_t cut : cuts) {
      if (Roll(100) < 35) {
        pieces.push_back(v.substr(from, cut - from));
        from = cut;
      }
    }
    pieces.push_back(v.substr(from));
    // Drop some pieces so that the wildcards stand for text.
    std::string out;
    const bool openEnd = Roll(2) == 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      const bool keep = i == 0 || Roll(100) < 60;
      if (keep) out += pieces[i];
      if (i + 1 < pieces.size() || openEnd) out += "*";
    }
    if (out.find('*') == std::string::npos) out += "*";
    // A value that starts with '*' is a presence filter.
    return out.front() == '*' ? v.substr(0, 1) + out : out;
  }

  std::mt19937_64 rng_;
  std::map<std::string, std::vector<std::string>> values_;
};


// Makes the store of the fixture at connect: the suffix, the extra schema
// (written to *schemaPath in dir), the catalogs besides korvex-store's default
// set, and the entries.  Call with ASSERT_NO_FATAL_FAILURE.
inline void MakeStore(const std::string& connect, const dbtest::TempDir& dir,
                      const std::vector<std::string>& catalogs,
                      const std::vector<FixtureEntry>& fixture, std::string* schemaPath) {
  *schemaPath = dir.File("uidnumber.schema");
  std::ofstream(*schemaPath) << kExtraSchema;
  korvex_store::InitOptions init;
  init.suffixes = {kSuffix};
  init.schemaFiles = {*schemaPath};
  init.catalogs = catalogs;
  ASSERT_NO_FATAL_FAILURE(storetest::InitStore(connect, init));
  std::string error;
  ASSERT_TRUE(storetest::LoadText(connect, ToLdif(fixture), &error)) << error;
}

}  // namespace filter_fixture

#endif  // KORVEX_TESTS_INTEGRATION_FILTER_FIXTURE_H_
