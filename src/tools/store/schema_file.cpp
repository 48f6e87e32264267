// Schema files of korvex-store init.
#include "schema_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "ldif_reader.h"
#include "platform/charset.h"

namespace korvex_store {
namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(charsetAsciiLower(static_cast<unsigned char>(c)));
  return s;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool IsNumericOid(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if ((c < '0' || c > '9') && c != '.') return false;
  return true;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// One token of a definition: a quoted text with its quotes, "(", ")", "$",
// or a run of other characters.
struct Token {
  std::string text;
  bool quoted = false;
};

// Splits a definition as the parser will: outside quotes, white space
// separates and "(", ")" and "$" stand alone.  An unclosed quote runs to the
// end of the text.
std::vector<Token> Tokenize(const std::string& text) {
  std::vector<Token> tokens;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) tokens.push_back({std::move(word), false});
    word.clear();
  };
  for (size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (c == '\'') {
      flush();
      const size_t end = text.find('\'', k + 1);
      const size_t stop = end == std::string::npos ? text.size() : end + 1;
      tokens.push_back({text.substr(k, stop - k), true});
      k = stop - 1;
    } else if (IsBlank(c)) {
      flush();
    } else if (c == '(' || c == ')' || c == '$') {
      flush();
      tokens.push_back({std::string(1, c), false});
    } else {
      word += c;
    }
  }
  flush();
  return tokens;
}

std::string Join(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& t : tokens) {
    if (!out.empty()) out += ' ';
    out += t.text;
  }
  return out;
}

// The object identifier oid or macro stands for: numeric as it is, or
// "MACRO" or "MACRO:SUFFIX" with a macro of macros.  "" when it is neither.
std::string ExpandOid(const std::string& oid, const std::map<std::string, std::string>& macros) {
  if (IsNumericOid(oid)) return oid;
  const size_t colon = oid.find(':');
  const auto it = macros.find(Lower(oid.substr(0, colon)));
  if (it == macros.end()) return "";
  if (colon == std::string::npos) return it->second;
  const std::string suffix = oid.substr(colon + 1);
  if (!IsNumericOid(suffix)) return "";
  return it->second + "." + suffix;
}

// The keywords whose value may be an object identifier (and so a macro).
bool TakesOid(const std::string& keyword) {
  const std::string k = Lower(keyword);
  return k == "syntax" || k == "equality" || k == "ordering" || k == "substr";
}

// Writes an OpenLDAP definition the way the parser tokenizes it, macros
// expanded.  False with *problem.
bool PrepareDefinition(const std::string& text, const std::map<std::string, std::string>& macros,
                       std::string* out, std::string* problem) {
  std::vector<Token> tokens = Tokenize(text);
  if (tokens.size() < 2 || tokens[0].text != "(" || tokens[1].quoted) {
    *problem = "a definition begins with \"(\" and its object identifier";
    return false;
  }
  const std::string oid = ExpandOid(tokens[1].text, macros);
  if (oid.empty()) {
    *problem = "the object identifier " + Quoted(tokens[1].text) +
               " is neither numeric nor made of a macro defined by objectidentifier";
    return false;
  }
  tokens[1].text = oid;
  for (size_t k = 2; k + 1 < tokens.size(); ++k) {
    if (tokens[k].quoted || !TakesOid(tokens[k].text) || tokens[k + 1].quoted) continue;
    // A syntax may carry a length bound: "OID{256}".
    std::string& value = tokens[k + 1].text;
    const size_t brace = value.find('{');
    const std::string expanded = ExpandOid(value.substr(0, brace), macros);
    if (!expanded.empty()) value = expanded + (brace == std::string::npos ? "" : value.substr(brace));
  }
  *out = Join(tokens);
  return true;
}

// The kind of a ".schema" directive keyword or an LDIF attribute (lower
// case), or "" when it holds no definition.
std::string DefinitionKind(const std::string& keyword) {
  if (keyword == "attributetype" || keyword == "attributetypes" ||
      keyword == "olcattributetypes")
    return kAttributeTypesAttr;
  if (keyword == "objectclass" || keyword == "objectclasses" || keyword == "olcobjectclasses")
    return kObjectClassesAttr;
  if (keyword == "matchingrules") return kMatchingRulesAttr;
  return "";
}
bool IsMacroKeyword(const std::string& keyword) {
  return keyword == "objectidentifier" || keyword == "olcobjectidentifier";
}
// Directives the directory keeps nothing of, by the name shown in the note.
std::string SkippedKind(const std::string& keyword) {
  if (keyword == "ldapsyntax" || keyword == "ldapsyntaxes" || keyword == "olcldapsyntaxes")
    return "syntax definitions";
  if (keyword == "ditcontentrule" || keyword == "ditcontentrules" ||
      keyword == "olcditcontentrules")
    return "DIT content rules";
  return "";
}

// The attributes of a cn=config schema entry (or a subschema entry) that
// hold definitions, macros or what is skipped; "objectClass" is not one.
bool IsLdifSchemaAttribute(const std::string& name) {
  return name == "olcattributetypes" || name == "olcobjectclasses" ||
         name == "olcobjectidentifier" || name == "olcldapsyntaxes" ||
         name == "olcditcontentrules" || name == kAttributeTypesAttr ||
         name == kObjectClassesAttr || name == kMatchingRulesAttr || name == "ldapsyntaxes" ||
         name == "ditcontentrules";
}

// The first word of a line (up to white space, '(' or ':') and what follows.
void SplitKeyword(const std::string& line, std::string* keyword, char* after, std::string* rest) {
  size_t k = 0;
  while (k < line.size() && !IsBlank(line[k]) && line[k] != '(' && line[k] != ':') ++k;
  *keyword = Lower(line.substr(0, k));
  *after = k < line.size() ? line[k] : '\0';
  *rest = line.substr(k);
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// An LDIF value without its "{N}" ordering prefix.
std::string WithoutOrderingPrefix(const std::string& value) {
  if (value.empty() || value[0] != '{') return value;
  size_t k = 1;
  while (k < value.size() && value[k] >= '0' && value[k] <= '9') ++k;
  if (k == 1 || k >= value.size() || value[k] != '}') return value;
  return value.substr(k + 1);
}

}  // namespace

bool SchemaFileReader::Read(const std::string& path, std::vector<SchemaDefinition>* out,
                            std::string* error) {
  // The file is read once, whole: a pipe ("--schema <(...)") cannot be read
  // again after its form was told from its first lines.
  std::string content;
  {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      *error = "cannot read the schema file " + path + ": " + std::strerror(errno);
      return false;
    }
    char chunk[64 * 1024];
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0)
      content.append(chunk, static_cast<size_t>(file.gcount()));
    if (file.bad()) {
      *error = "cannot read the schema file " + path;
      return false;
    }
  }
  // The form: the first line that is neither blank nor a comment.
  std::istringstream lines(content);
  std::string line;
  bool ldif = false;
  while (std::getline(lines, line)) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    // RFC 2849 allows a version line before the first record.
    ldif = Lower(line.substr(0, 3)) == "dn:" || Lower(line.substr(0, 8)) == "version:";
    break;
  }
  skipped_.clear();
  std::istringstream in(std::move(content));
  const bool ok = ldif ? ReadLdifForm(path, in, out, error) : ReadOwnOrSchemaForm(path, in, out, error);
  if (ok) NoteSkipped(path);
  return ok;
}

void SchemaFileReader::NoteSkipped(const std::string& path) {
  for (const auto& [what, count] : skipped_)
    notes_.push_back(path + ": " + std::to_string(count) + " " + what +
                     " skipped (the directory keeps none)");
}

bool SchemaFileReader::Directive(const std::string& keyword, const std::string& rest,
                                 const std::string& origin, std::vector<SchemaDefinition>* out,
                                 std::string* error) {
  if (IsMacroKeyword(keyword)) {
    std::vector<Token> words = Tokenize(rest);
    if (words.size() != 2 || words[0].quoted || words[1].quoted) {
      *error = origin + ": objectidentifier takes a name and an object identifier";
      return false;
    }
    const std::string oid = ExpandOid(words[1].text, macros_);
    if (oid.empty()) {
      *error = origin + ": the object identifier " + Quoted(words[1].text) + " of the macro " +
               Quoted(words[0].text) + " is neither numeric nor made of a macro defined before";
      return false;
    }
    macros_[Lower(words[0].text)] = oid;
    return true;
  }
  if (const std::string skipped = SkippedKind(keyword); !skipped.empty()) {
    ++skipped_[skipped];
    return true;
  }
  const std::string kind = DefinitionKind(keyword);
  std::string text, problem;
  if (!PrepareDefinition(rest, macros_, &text, &problem)) {
    *error = origin + ": " + problem;
    return false;
  }
  out->push_back({kind, std::move(text), origin});
  return true;
}

bool SchemaFileReader::ReadOwnOrSchemaForm(const std::string& path, std::istream& in,
                                           std::vector<SchemaDefinition>* out,
                                           std::string* error) {
  // A ".schema" directive being read: its keyword, text and first line.
  std::string pendingKeyword, pendingText, pendingOrigin;
  auto flush = [&]() {
    if (pendingKeyword.empty()) return true;
    const bool ok = Directive(pendingKeyword, pendingText, pendingOrigin, out, error);
    pendingKeyword.clear();
    pendingText.clear();
    return ok;
  };
  std::string line;
  for (uint64_t n = 1; std::getline(in, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string origin = path + ":" + std::to_string(n);
    const std::string trimmed = Trim(line);
    // Blank and comment lines end nothing: OpenLDAP passes over them, also
    // between the lines of one directive.
    if (trimmed.empty() || trimmed[0] == '#') continue;
    if (IsBlank(line[0])) {
      if (pendingKeyword.empty()) {
        *error = origin + ": a continued line without a directive before it";
        return false;
      }
      pendingText += " " + trimmed;
      continue;
    }
    if (!flush()) return false;
    std::string keyword, rest;
    char after = '\0';
    SplitKeyword(line, &keyword, &after, &rest);
    const bool ownKind = keyword == kAttributeTypesAttr || keyword == kObjectClassesAttr ||
                         keyword == kMatchingRulesAttr;
    if (after == ':' && ownKind) {
      // The directory's own form: one definition, as it stands.
      const size_t start = line.find_first_not_of(" \t", line.find(':') + 1);
      if (start == std::string::npos) {
        *error = origin + ": the definition is empty";
        return false;
      }
      out->push_back({keyword, line.substr(start), origin});
      continue;
    }
    const bool directive = after != ':' && (!DefinitionKind(keyword).empty() ||
                                            IsMacroKeyword(keyword) || !SkippedKind(keyword).empty());
    if (!directive || keyword == kMatchingRulesAttr) {
      *error = origin + ": expected attributeTypes:, objectClasses: or matchingRules: and a "
               "definition, or a directive attributetype, objectclass or objectidentifier";
      return false;
    }
    pendingKeyword = keyword;
    pendingText = Trim(rest);
    pendingOrigin = origin;
  }
  return flush();
}

bool SchemaFileReader::ReadLdifForm(const std::string& path, std::istream& in,
                                    std::vector<SchemaDefinition>* out, std::string* error) {
  LdifReader reader(in, LdifReaderOptions{});
  LdifRecord record;
  for (;;) {
    std::string problem;
    const LdifResult r = reader.Next(&record, &problem);
    if (r == LdifResult::kEnd) return true;
    if (r == LdifResult::kError) {
      *error = path + ": " + problem;
      return false;
    }
    for (const LdifValue& v : record.values) {
      const std::string keyword = Lower(v.description);
      if (!IsLdifSchemaAttribute(keyword)) continue;  // objectClass, cn and the like
      const std::string origin = path + ":" + std::to_string(v.line);
      if (!LdifIsText(v.value)) {
        *error = origin + ": the value of " + v.description + " is no UTF-8 text";
        return false;
      }
      if (!Directive(keyword, WithoutOrderingPrefix(v.value), origin, out, error)) return false;
    }
  }
}

bool ReadSchemaFile(const std::string& path, std::vector<SchemaDefinition>* out,
                    std::string* error) {
  SchemaFileReader reader;
  return reader.Read(path, out, error);
}

namespace {

// What identifies a definition: its object identifier and names.
struct Identity {
  std::string oid;
  std::vector<std::string> names;  // lower case; attribute types cut at ';'
};

Identity IdentityOf(const SchemaDefinition& d) {
  Identity id;
  const std::vector<Token> tokens = Tokenize(d.text);
  if (tokens.size() >= 2) id.oid = tokens[1].text;
  for (size_t k = 2; k + 1 < tokens.size(); ++k) {
    if (tokens[k].quoted || Lower(tokens[k].text) != "name") continue;
    size_t j = k + 1;
    const bool list = tokens[j].text == "(" && !tokens[j].quoted;
    if (list) ++j;
    for (; j < tokens.size() && !(tokens[j].text == ")" && !tokens[j].quoted); ++j) {
      std::string name = tokens[j].text;
      if (tokens[j].quoted) name = name.substr(1, name.size() >= 2 ? name.size() - 2 : 0);
      if (d.kind == kAttributeTypesAttr) name = name.substr(0, name.find(';'));
      id.names.push_back(Lower(name));
      if (!list) break;
    }
    break;
  }
  return id;
}

std::string NameList(const Identity& id) {
  std::string out;
  for (const std::string& n : id.names) out += (out.empty() ? "'" : " '") + n + "'";
  return out.empty() ? "(no name)" : out;
}

}  // namespace

bool MergeSchemaDefinitions(std::vector<SchemaDefinition>* definitions, std::string* error) {
  std::vector<SchemaDefinition> merged;
  std::vector<Identity> ids;
  // Per kind: object identifier -> place in merged, name -> place.
  std::map<std::string, std::map<std::string, size_t>> byOid, byName;
  for (SchemaDefinition& d : *definitions) {
    Identity id = IdentityOf(d);
    auto& oids = byOid[d.kind];
    auto& names = byName[d.kind];
    const auto same = oids.find(id.oid);
    if (same != oids.end() && !id.oid.empty()) {
      const size_t at = same->second;
      bool shared = id.names.empty() && ids[at].names.empty();
      for (const std::string& n : id.names)
        for (const std::string& m : ids[at].names) shared = shared || n == m;
      if (!shared) {
        *error = d.origin + ": the object identifier " + id.oid + " is defined as " +
                 NameList(id) + " here and as " + NameList(ids[at]) + " at " +
                 merged[at].origin;
        return false;
      }
      for (const std::string& n : id.names) {
        const auto other = names.find(n);
        if (other != names.end() && other->second != at) {
          *error = d.origin + ": the name '" + n + "' of " + id.oid + " is defined at " +
                   merged[other->second].origin + " with the object identifier " +
                   ids[other->second].oid;
          return false;
        }
      }
      for (const std::string& m : ids[at].names) names.erase(m);
      for (const std::string& n : id.names) names[n] = at;
      merged[at] = std::move(d);
      ids[at] = std::move(id);
      continue;
    }
    // Matching rules are not registered by name: only their identifiers meet.
    if (d.kind != kMatchingRulesAttr) {
      for (const std::string& n : id.names) {
        const auto other = names.find(n);
        if (other == names.end()) continue;
        *error = d.origin + ": the name '" + n + "' is defined with the object identifier " +
                 id.oid + " here and with " + ids[other->second].oid + " at " +
                 merged[other->second].origin;
        return false;
      }
    }
    const size_t at = merged.size();
    if (!id.oid.empty()) oids[id.oid] = at;
    if (d.kind != kMatchingRulesAttr)
      for (const std::string& n : id.names) names[n] = at;
    merged.push_back(std::move(d));
    ids.push_back(std::move(id));
  }
  *definitions = std::move(merged);
  return true;
}

}  // namespace korvex_store
