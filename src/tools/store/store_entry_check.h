// The rules korvex-store load holds every entry to, as slapadd does by
// default, so that what loads also goes into another directory server:
//
//   value rules (always):
//     - no attribute description holds the same value twice, by the type's
//       equality rule (normalized values; the bytes for a type without a
//       rule the library normalizes by, and for binary values);
//   class rules (off with --no-schema-check, as slapadd -s turns them off):
//     - objectClass is present and every class is in the store's schema;
//     - the structural classes form one superior chain (at least one, and
//       one of them below all the others), as slapadd asks;
//     - every MUST attribute of the classes and of their superior chains is
//       present (with any options);
//     - every other attribute is a MUST or MAY of those classes, unless
//       extensibleObject is among them; objectClass itself and operational
//       attributes (a USAGE other than userApplications) always are;
//     - a SINGLE-VALUE attribute description has one value.
//
// The DN rules (one entry per normalized DN, every entry below a suffix of
// the store) depend on the entries before, so the loader keeps them
// (store_load.cpp).  Of the rules a record breaks, one is reported: value
// rules before class rules, and within each the order above; among values
// breaking the same rule, the first in input order.
//
// Speed: the rules of a set of object classes are computed once per set and
// kept per thread; a record costs a few lookups by pointer, and only
// attribute descriptions with more than one value are compared.
#ifndef KORVEX_TOOLS_STORE_STORE_ENTRY_CHECK_H_
#define KORVEX_TOOLS_STORE_STORE_ENTRY_CHECK_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ldif_reader.h"
#include "store_registry.h"
#include "store_rows.h"

namespace korvex_store {

// What the class rules need of the schema, resolved once: the object
// classes with their MUST and MAY attributes and superiors, and a dense
// number for every attribute type.  Read-only once built, so any number of
// threads share it.
class EntrySchema {
 public:
  // REQUIRES: registry is built, outlives this and does not change.
  EntrySchema(StoreRegistry* registry, bool classRules);
  EntrySchema(const EntrySchema&) = delete;
  EntrySchema& operator=(const EntrySchema&) = delete;

  bool classRules() const { return classRules_; }

 private:
  friend class EntryCheck;
  static constexpr int32_t kUnknownType = -1;

  struct ClassInfo {
    const ObjectClassDef* def;
    std::vector<int32_t> must;           // attribute numbers, kUnknownType when not in the schema
    std::vector<const char*> mustNames;  // as the class writes them, beside must
    std::vector<int32_t> may;            // attribute numbers (unknown ones left out)
    std::vector<uint32_t> sups;          // class numbers of the superiors in the schema
    bool extensible = false;             // extensibleObject
    bool structural = false;             // STRUCTURAL
  };

  // The number of an attribute type, or kUnknownType.
  int32_t TypeNumber(const AttributeTypeDef* def) const;
  // The number of the class named (any case) or numbered by text, or -1.
  int32_t ClassNumber(const std::string& lowerText) const;

  StoreRegistry* registry_;
  bool classRules_;
  const AttributeTypeDef* objectClass_ = nullptr;
  std::unordered_map<const AttributeTypeDef*, int32_t> typeNumbers_;
  size_t typeCount_ = 0;
  std::vector<ClassInfo> classes_;
  std::unordered_map<std::string, uint32_t> classNumbers_;  // lower-case names and OIDs
  std::unordered_map<const ObjectClassDef*, uint32_t> classByDef_;
};

// The check of one record after its values were prepared.  One per thread:
// it keeps the rules of the class sets it met and its working storage.
class EntryCheck {
 public:
  // REQUIRES: schema outlives the check.
  explicit EntryCheck(const EntrySchema* schema);
  EntryCheck(const EntryCheck&) = delete;
  EntryCheck& operator=(const EntryCheck&) = delete;

  // Before the first value of a record.
  void Start() { types_.clear(); }
  // The attribute type of the next prepared value, in record order.
  void Add(const AttributeTypeDef* def) { types_.push_back(def); }

  // True when the record keeps every rule.  Otherwise false with *line (of
  // the offending value, or of the record for a missing attribute) and
  // *problem ("RULE: what", naming the attribute or class).
  // REQUIRES: entry.values[i] is the stored form of record.values[i], whose
  // type was given by the i-th Add since Start; ndn is the entry's
  // normalized DN.
  bool Check(const std::string& ndn, const LdifRecord& record, const StoredEntry& entry,
             uint64_t* line, std::string* problem);

 private:
  // The rules of one set of object classes.
  struct ClassSet {
    std::vector<uint64_t> allowed;  // bit per attribute number: MUST or MAY
    bool extensible = false;
    // The structural rule: kChainOk, kNoStructural, or the objectClass
    // value (its index among the entry's) that breaks the chain, with the
    // one it conflicts with in chainOther.
    static constexpr int32_t kChainOk = -1;
    static constexpr int32_t kNoStructural = -2;
    int32_t chainBreak = kChainOk;
    uint32_t chainOther = 0;
    struct Required {
      int32_t type;        // attribute number or kUnknownType
      const char* name;    // as the class writes it
      uint32_t classValue; // which objectClass value of the entry asks for it
    };
    std::vector<Required> must;
  };
  // Class sets kept, at most: a directory uses a few dozen, while an input
  // that makes up a new combination on every record cannot grow the map
  // without end.
  static constexpr size_t kClassSetsKept = 1024;
  // Values of one description compared pairwise up to this many; more are
  // sorted first (a group of many members).
  static constexpr size_t kPairwiseMax = 16;

  bool CheckDuplicates(const std::string& ndn, const LdifRecord& record, const StoredEntry& entry,
                       uint64_t* line, std::string* problem);
  bool CheckClasses(const LdifRecord& record, const StoredEntry& entry, uint64_t* line,
                    std::string* problem);
  // The rules of the entry's classes (objectClassValues_), or null with the
  // unknown class's fault.
  const ClassSet* FindClassSet(const LdifRecord& record, uint64_t* line, std::string* problem);

  const EntrySchema* schema_;
  // Per record, reused: the type of each value, the descriptions (first
  // value and count), the next value of the same description.
  std::vector<const AttributeTypeDef*> types_;
  struct Group {
    uint32_t first;
    uint32_t last;
    uint32_t count;
  };
  std::vector<Group> groups_;
  std::vector<uint32_t> nextInGroup_;
  std::vector<uint32_t> objectClassValues_;  // value indexes of objectClass
  std::vector<int32_t> numbers_;             // attribute number of each value
  std::vector<std::string> normalized_;      // comparison forms of one group
  std::vector<std::string_view> forms_;      // beside order_
  std::vector<uint32_t> order_;              // value indexes of one group
  std::vector<uint32_t> byForm_;
  std::vector<uint32_t> seen_;  // by attribute number: the record that last had it
  uint32_t serial_ = 0;
  std::string key_;
  std::unordered_map<std::string, ClassSet> classSets_;
  ClassSet unkept_;  // the last set computed once classSets_ was full
};

}  // namespace korvex_store

#endif  // KORVEX_TOOLS_STORE_STORE_ENTRY_CHECK_H_
