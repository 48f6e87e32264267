// Schema files for korvex-store init: the directory's own form and the two
// forms OpenLDAP ships, read into the definitions the subschema subentry
// stores (one value per definition, as the library's schema parser takes it).
//
// The three forms, told apart by the file's first line that is neither
// blank nor a comment:
//   - the directory's own (data/ldap/schema/default.schema): lines
//     "KIND: DEFINITION", KIND attributeTypes, objectClasses or
//     matchingRules in any case, one definition per line;
//   - the ".schema" form: directives "attributetype", "objectclass" and
//     "objectidentifier NAME OID" (keywords in any case); a line that begins
//     with white space continues the directive before it; '#' lines are
//     comments; object identifiers may be macros ("NISSchema:1.1.2" or
//     "NISSchema" alone) made by objectidentifier;
//   - the cn=config LDIF form ("dn:" first): RFC 2849 records whose
//     olcAttributeTypes, olcObjectClasses and olcObjectIdentifier values
//     (folded lines, base64 "::" values, "{N}" ordering prefixes) are read
//     as the directives of the ".schema" form; their other attributes (dn,
//     objectClass, cn) are passed over.
// "ldapsyntax" / olcLdapSyntaxes and "ditcontentrule" / olcDitContentRules
// are skipped with a note: the directory keeps neither.  A definition that
// uses a syntax the directory does not know is then refused by the parser,
// naming the syntax.
//
// Definitions of the two OpenLDAP forms are written the way the parser
// tokenizes them: macros expanded, parentheses and '$' set apart by blanks,
// white space made single blanks, quoted texts unchanged.
#ifndef KORVEX_TOOLS_STORE_SCHEMA_FILE_H_
#define KORVEX_TOOLS_STORE_SCHEMA_FILE_H_

#include <istream>
#include <map>
#include <string>
#include <vector>

namespace korvex_store {

// The three attributes of the subschema subentry that hold definitions.
constexpr char kAttributeTypesAttr[] = "attributetypes";
constexpr char kObjectClassesAttr[] = "objectclasses";
constexpr char kMatchingRulesAttr[] = "matchingrules";

struct SchemaDefinition {
  std::string kind;    // kAttributeTypesAttr, kObjectClassesAttr or kMatchingRulesAttr
  std::string text;    // the definition
  std::string origin;  // "FILE:LINE" or "the store", for messages
};

// Reads schema files one after another.  Object-identifier macros stay
// defined for the files read later, as they do in OpenLDAP's configuration
// (cosine's macros serve nis, for example).
class SchemaFileReader {
 public:
  // Appends the definitions of the file at path to *out.  False with
  // *error ("FILE:LINE: what") on the first fault; *out then holds what
  // was read before it.
  bool Read(const std::string& path, std::vector<SchemaDefinition>* out, std::string* error);
  // Lines for the user about what the files held and was skipped.
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  // The forms, read from in (the content of the file at path).
  bool ReadOwnOrSchemaForm(const std::string& path, std::istream& in,
                           std::vector<SchemaDefinition>* out, std::string* error);
  bool ReadLdifForm(const std::string& path, std::istream& in,
                    std::vector<SchemaDefinition>* out, std::string* error);
  // One directive of the OpenLDAP forms: keyword (lower case) and the rest.
  bool Directive(const std::string& keyword, const std::string& rest, const std::string& origin,
                 std::vector<SchemaDefinition>* out, std::string* error);
  void NoteSkipped(const std::string& path);

  std::map<std::string, std::string> macros_;  // lower-case macro name -> numeric OID
  std::map<std::string, int> skipped_;         // skipped directive -> count, per file
  std::vector<std::string> notes_;
};

// Reads one schema file by itself (no macros from other files).
bool ReadSchemaFile(const std::string& path, std::vector<SchemaDefinition>* out,
                    std::string* error);

// Makes the definitions of several files one schema.  A definition with the
// object identifier of an earlier one of its kind and at least one of its
// names (core.schema's cn after the default schema's) takes that one's
// place: the later file's word stands, where the first one was.  A later
// definition that gives an object identifier or a name already defined
// otherwise (another name for the identifier, or the name with another
// identifier) is a conflict: false with *error naming both places.
bool MergeSchemaDefinitions(std::vector<SchemaDefinition>* definitions, std::string* error);

}  // namespace korvex_store

#endif  // KORVEX_TOOLS_STORE_SCHEMA_FILE_H_
