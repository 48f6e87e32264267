// The schema rules of korvex-store load.
#include "store_entry_check.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "korvex/gslsbnr.h"
#include "korvex/gslsfbe.h"
#include "korvex/gslsbsc.h"
#include "platform/charset.h"

namespace korvex_store {
namespace {

// Decides whether one prepared record keeps the value rules and, if asked, the object class rules.
// EntrySchema first turns the schema's linked lists into dense numbers and lookup maps. For a
// record, EntryCheck takes Start, one Add per value, then Check, which groups the values by stored
// name, looks for repeats, and tests the types against the rules of the record's object classes.
// Those rules are built on first meeting a list of classes and kept under a key made from it.
// Value positions tie everything together: record.values, entry.values, types_ and nextInGroup_
// share one index.
constexpr char kObjectClassType[] = "objectclass";
// extensibleObject (RFC 4512): its entries may hold any user attribute.
constexpr char kExtensibleName[] = "extensibleobject";
constexpr char kExtensibleOid[] = "1.3.6.1.4.1.1466.101.120.111";

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Appends without clearing, so that FindClassSet can build its key from several values in one
// buffer.
void AppendLower(std::string_view text, std::string* out) {
  for (const char c : text) out->push_back(static_cast<char>(charsetAsciiLower(static_cast<unsigned char>(c))));
}

std::string Lower(std::string_view text) {
  std::string out;
  AppendLower(text, &out);
  return out;
}

// The description of a value as the user wrote it, for messages.
std::string_view Described(const LdifRecord& record, uint32_t value) {
  return record.values[value].description;
}

}  // namespace

// With classRules off, the attribute types are still numbered but no class is read. A null schema
// leaves every table empty.
EntrySchema::EntrySchema(StoreRegistry* registry, bool classRules)
    : registry_(registry), classRules_(classRules) {
  objectClass_ = registry->Find(kObjectClassType);
  const LdapSchema* schema = registry->backend()->schema;
  if (schema == nullptr) return;
  // The size is taken before the insertion, so the first type gets 0 and the numbers run without
  // gaps. They serve as indexes into seen_ and as bit positions in ClassSet::allowed.
  for (const AttributeTypeDef* a = schema->attributeTypes; a != nullptr; a = a->next)
    typeNumbers_.emplace(a, static_cast<int32_t>(typeNumbers_.size()));
  typeCount_ = typeNumbers_.size();
  if (!classRules_) return;

  // Two passes: all classes get their numbers here, because a superior looked up in the second
  // pass may stand later in the list than the class that names it.
  for (const ObjectClassDef* c = schema->objectClasses; c != nullptr; c = c->next) {
    const uint32_t n = static_cast<uint32_t>(classes_.size());
    classByDef_.emplace(c, n);
    classes_.push_back(ClassInfo{c, {}, {}, {}, {}, false});
    // emplace keeps an existing key, so of two classes with the same name or identifier the
    // earlier one holds the map entry.
    if (c->name != nullptr) classNumbers_.emplace(Lower(c->name), n);
    if (c->objectId != nullptr) classNumbers_.emplace(Lower(c->objectId), n);
  }
  for (ClassInfo& info : classes_) {
    const ObjectClassDef* c = info.def;
    info.structural = gslfshObjClassKind(c) == OC_STRUCTURAL;
    info.extensible = (c->name != nullptr && Lower(c->name) == kExtensibleName) ||
                      (c->objectId != nullptr && std::strcmp(c->objectId, kExtensibleOid) == 0);
    for (char** m = c->must; m != nullptr && *m != nullptr; ++m) {
      // An unknown MUST type is kept as kUnknownType, so that CheckClasses reports it as missing.
      // An unknown MAY type can be dropped below, as it would permit nothing. must and mustNames
      // grow together and share one index.
      info.must.push_back(TypeNumber(registry->Find(*m)));
      info.mustNames.push_back(*m);
    }
    for (char** m = c->may; m != nullptr && *m != nullptr; ++m) {
      if (const int32_t t = TypeNumber(registry->Find(*m)); t != kUnknownType) info.may.push_back(t);
    }
    for (char** s = c->sup; s != nullptr && *s != nullptr; ++s) {
      // A superior that is not in the schema is left out, so the walk up the chain stops there.
      if (const int32_t k = ClassNumber(Lower(*s)); k >= 0) info.sups.push_back(static_cast<uint32_t>(k));
    }
  }
}

// The lookup is by address: def must be the very object in the schema's list, not an equal copy.
int32_t EntrySchema::TypeNumber(const AttributeTypeDef* def) const {
  if (def == nullptr) return kUnknownType;
  const auto it = typeNumbers_.find(def);
  return it == typeNumbers_.end() ? kUnknownType : it->second;
}

// The text must already be in lower case, since the keys of classNumbers_ are.
int32_t EntrySchema::ClassNumber(const std::string& lowerText) const {
  // The registry knows every name a class is registered under; the map
  // adds the object identifiers.
  if (const ObjectClassDef* found =
          gslGetObjClassFromSchema(registry_->backend(), nullptr, lowerText.c_str())) {
    const auto it = classByDef_.find(found);
    if (it != classByDef_.end()) return static_cast<int32_t>(it->second);
  }
  const auto it = classNumbers_.find(lowerText);
  return it == classNumbers_.end() ? -1 : static_cast<int32_t>(it->second);
}

// seen_ starts at 0 and serial_ is raised before its first use, so no type counts as seen at the
// start.
EntryCheck::EntryCheck(const EntrySchema* schema)
    : schema_(schema), seen_(schema->typeCount_, 0) {}

bool EntryCheck::Check(const std::string& ndn, const LdifRecord& record, const StoredEntry& entry,
                       uint64_t* line, std::string* problem) {
  // Descriptions: each value joins the group of the first value with its
  // stored name (records mostly list a description's values together, so
  // the last group is tried first).
  const uint32_t count = static_cast<uint32_t>(entry.values.size());
  groups_.clear();
  // Each group is a linked list of value indexes, ended by UINT32_MAX. For the names cn, sn, cn
  // the groups are {first 0, last 2, count 2} and {1, 1, 1}, and nextInGroup_[0] is 2.
  nextInGroup_.assign(count, UINT32_MAX);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string& name = entry.values[i].name;
    size_t g = groups_.size();
    if (g > 0 && entry.values[groups_[g - 1].first].name == name) {
      g = g - 1;
    } else {
      g = 0;
      while (g < groups_.size() && entry.values[groups_[g].first].name != name) ++g;
    }
    if (g == groups_.size()) {
      groups_.push_back(Group{i, i, 1});
      continue;
    }
    // Adding at the tail keeps a group's indexes ascending. Both the duplicate and the
    // single-value rule rely on this to name the earliest offending value.
    nextInGroup_[groups_[g].last] = i;
    groups_[g].last = i;
    ++groups_[g].count;
  }
  if (!CheckDuplicates(ndn, record, entry, line, problem)) return false;
  return !schema_->classRules() || CheckClasses(record, entry, line, problem);
}

// All groups are looked at before a fault is reported, because they are ordered by first value and
// not by first repeat. With the values a=1, b=2, b=2, a=1 group a repeats at index 3 and group b
// at index 2, so index 2 is reported.
bool EntryCheck::CheckDuplicates(const std::string& ndn, const LdifRecord& record,
                                 const StoredEntry& entry, uint64_t* line, std::string* problem) {
  uint32_t worst = UINT32_MAX;  // the first repeated value in input order
  uint32_t original = 0;        // the value it repeats
  std::vector<std::string_view>& forms = forms_;
  for (const Group& g : groups_) {
    if (g.count < 2) continue;
    // Comparison forms: catalogued values are normalized already; other
    // text values are normalized here, and a group whose value does not
    // normalize (or whose type has no rule the library knows) compares
    // bytes.
    const AttributeTypeDef* def = types_[g.first];
    const bool binary = entry.values[g.first].binary;
    bool bytes = binary || def == nullptr || def->name == nullptr;
    order_.clear();
    for (uint32_t i = g.first; i != UINT32_MAX; i = nextInGroup_[i]) order_.push_back(i);
    // Grown before any view is taken: resizing inside the loop below could move the strings and
    // leave the views in forms dangling.
    if (normalized_.size() < order_.size()) normalized_.resize(order_.size());
    forms.clear();
    for (size_t k = 0; k < order_.size() && !bytes; ++k) {
      const StoredValue& v = entry.values[order_[k]];
      if (!v.catalog.empty()) {
        forms.push_back(v.normalized);
        continue;
      }
      std::string& out = normalized_[k];
      // Makes room for the library to write into the string itself; the resize after the call cuts
      // it back to the text written.
      out.resize(gslsbnrNormalizedCapacity(v.value.size()));
      if (gslsbnrNormalize(schema_->registry_->backend(), ndn.c_str(), def->name, v.value.c_str(),
                           out.data()) != GSL_SUCCESS) {
        // One failure turns the whole group to bytes, since a normalized form cannot be compared
        // with a raw value. The forms gathered so far are dropped below.
        bytes = true;
        break;
      }
      out.resize(std::strlen(out.c_str()));
      forms.push_back(out);
    }
    if (bytes) {
      forms.clear();
      for (const uint32_t i : order_) forms.push_back(entry.values[i].value);
    }
    // Positions k in order_ are in input order.
    auto consider = [&](size_t earlier, size_t later) {
      if (order_[later] < worst) {
        worst = order_[later];
        original = order_[earlier];
      }
    };
    // At 16 values this takes at most 120 comparisons. The inner loop stops at the first equal
    // form, so the message names the earliest value that is repeated.
    if (order_.size() <= kPairwiseMax) {
      for (size_t b = 1; b < order_.size(); ++b) {
        for (size_t a = 0; a < b; ++a) {
          if (forms[a] != forms[b]) continue;
          consider(a, b);
          break;
        }
      }
      continue;
    }
    std::vector<uint32_t>& byForm = byForm_;
    byForm.resize(order_.size());
    for (uint32_t k = 0; k < byForm.size(); ++k) byForm[k] = k;
    // byForm holds positions in order_, not value indexes. The forms x, y, x sort to positions 0,
    // 2, 1, and the equal pair at r = 1 gives consider(0, 2).
    std::stable_sort(byForm.begin(), byForm.end(),
                     [&](uint32_t x, uint32_t y) { return forms[x] < forms[y]; });
    for (size_t r = 1; r < byForm.size(); ++r) {
      // Within a run of equal forms the positions ascend (stable sort):
      // the run's second is its first repeat.
      if (forms[byForm[r]] == forms[byForm[r - 1]] &&
          (r == 1 || forms[byForm[r - 1]] != forms[byForm[r - 2]]))
        consider(byForm[r - 1], byForm[r]);
    }
  }
  if (worst == UINT32_MAX) return true;
  *line = record.values[worst].line;
  *problem = "duplicate value: " + Quoted(Described(record, worst)) +
             " holds a value equal to the one on line " +
             std::to_string(record.values[original].line) + " (by its equality rule)";
  return false;
}

// The result points into classSets_, whose elements stay in place when the map grows, or to
// unkept_, which a later call may overwrite. CheckClasses uses it within the same record.
const EntryCheck::ClassSet* EntryCheck::FindClassSet(const LdifRecord& record, uint64_t* line,
                                                     std::string* problem) {
  // The key keeps the classes in input order, because a ClassSet stores positions in that order
  // (classValue, chainBreak, chainOther); the same classes in another order make another set. The
  // closing NUL keeps "ab", "c" apart from "a", "bc".
  key_.clear();
  for (const uint32_t i : objectClassValues_) {
    AppendLower(record.values[i].value, &key_);
    key_.push_back('\0');
  }
  if (const auto it = classSets_.find(key_); it != classSets_.end()) return &it->second;

  const std::vector<EntrySchema::ClassInfo>& classes = schema_->classes_;
  ClassSet set;
  // Rounds up to whole 64-bit words: 70 types take 2 words, and type 69 is bit 5 of word 1.
  set.allowed.assign((schema_->typeCount_ + 63) / 64, 0);
  auto allow = [&](int32_t type) {
    if (type != EntrySchema::kUnknownType) set.allowed[type / 64] |= uint64_t{1} << (type % 64);
  };
  // Marks start and its superior chain in *mark, calling reached for each
  // class newly marked (a loop in the schema ends at the first class met
  // again).
  std::vector<uint32_t> pending;
  auto walk = [&](uint32_t start, std::vector<char>* mark, auto&& reached) {
    pending.assign(1, start);
    while (!pending.empty()) {
      const uint32_t c = pending.back();
      pending.pop_back();
      if ((*mark)[c]) continue;
      (*mark)[c] = 1;
      reached(classes[c]);
      pending.insert(pending.end(), classes[c].sups.begin(), classes[c].sups.end());
    }
  };
  // Shared by all objectClass values, so a superior common to two classes adds its attributes
  // once, and its MUST types are charged to the first value that reaches it.
  std::vector<char> visited(classes.size(), 0);
  // The structural classes of the entry: objectClass value index, class
  // number, and the classes of its superior chain.
  struct Structural {
    uint32_t value;
    uint32_t number;
    std::vector<char> chain;
  };
  std::vector<Structural> structural;
  for (uint32_t v = 0; v < objectClassValues_.size(); ++v) {
    const std::string& text = record.values[objectClassValues_[v]].value;
    const int32_t start = schema_->ClassNumber(Lower(text));
    // Returns before the set is stored, so a list with an unknown class is worked out anew each
    // time.
    if (start < 0) {
      *line = record.values[objectClassValues_[v]].line;
      *problem = "unknown object class: " + Quoted(text) + " is not in the store's schema";
      return nullptr;
    }
    walk(static_cast<uint32_t>(start), &visited, [&](const EntrySchema::ClassInfo& info) {
      set.extensible = set.extensible || info.extensible;
      for (size_t m = 0; m < info.must.size(); ++m) {
        allow(info.must[m]);
        set.must.push_back({info.must[m], info.mustNames[m], v});
      }
      for (const int32_t t : info.may) allow(t);
    });
    if (classes[start].structural) {
      // The chain needs marks of its own: visited may already hold superiors reached from an
      // earlier value, and the walk would stop short at them.
      structural.push_back({v, static_cast<uint32_t>(start), std::vector<char>(classes.size(), 0)});
      walk(static_cast<uint32_t>(start), &structural.back().chain, [](const EntrySchema::ClassInfo&) {});
    }
  }
  // One structural class must have every other in its chain.
  set.chainBreak = structural.empty() ? ClassSet::kNoStructural : ClassSet::kChainOk;
  if (!structural.empty()) {
    size_t lowest = 0;  // the one below every other met so far
    for (size_t k = 1; k < structural.size(); ++k) {
      // A chain includes its own class, so the same class given twice is no conflict.
      if (structural[k].chain[structural[lowest].number]) {
        lowest = k;
      } else if (!structural[lowest].chain[structural[k].number]) {
        // Neither is below the other; a later class may be below both.
        size_t below = k + 1;
        // For A, B, C with C below both A and B, the conflict met at B is settled by C. The outer
        // loop still goes on from k + 1, so classes between k and below are tested against the new
        // lowest.
        while (below < structural.size() &&
               !(structural[below].chain[structural[lowest].number] &&
                 structural[below].chain[structural[k].number]))
          ++below;
        if (below == structural.size()) {
          // A position in objectClassValues_, hence 0 or more and distinct from the two negative
          // constants.
          set.chainBreak = static_cast<int32_t>(structural[k].value);
          set.chainOther = structural[lowest].value;
          break;
        }
        lowest = below;
      }
    }
  }
  // Once the map is full, a new set is computed for the record at hand and not kept; sets already
  // in the map are still found.
  if (classSets_.size() >= kClassSetsKept) {
    unkept_ = std::move(set);
    return &unkept_;
  }
  return &classSets_.emplace(key_, std::move(set)).first->second;
}

bool EntryCheck::CheckClasses(const LdifRecord& record, const StoredEntry& entry, uint64_t* line,
                              std::string* problem) {
  const uint32_t count = static_cast<uint32_t>(entry.values.size());
  objectClassValues_.clear();
  for (uint32_t i = 0; i < count; ++i) {
    if (types_[i] == schema_->objectClass_) objectClassValues_.push_back(i);
  }
  if (objectClassValues_.empty()) {
    *line = record.line;
    *problem = "objectClass missing: the entry has no objectClass value";
    return false;
  }
  const ClassSet* set = FindClassSet(record, line, problem);
  if (set == nullptr) return false;
  if (set->chainBreak == ClassSet::kNoStructural) {
    *line = record.line;
    *problem = "structural object class missing: every class of the entry is auxiliary or abstract";
    return false;
  }
  if (set->chainBreak != ClassSet::kChainOk) {
    // The set may have been built from an earlier record, so its positions are turned into value
    // indexes through this record's objectClassValues_.
    const uint32_t breaking = objectClassValues_[static_cast<uint32_t>(set->chainBreak)];
    *line = record.values[breaking].line;
    *problem = "structural object classes in conflict: " + Quoted(record.values[breaking].value) +
               " and " + Quoted(record.values[objectClassValues_[set->chainOther]].value) +
               " are not one superior chain";
    return false;
  }

  // Which types the record has: seen_[type] == serial_.
  if (++serial_ == 0) {
    // When the counter wraps to 0, marks left from old records could match new serials. Clearing
    // them and restarting at 1 keeps 0 for "not seen".
    std::fill(seen_.begin(), seen_.end(), 0);
    serial_ = 1;
  }
  numbers_.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    // Kept for the MAY test below, which saves a second lookup per value.
    numbers_[i] = schema_->TypeNumber(types_[i]);
    if (numbers_[i] != EntrySchema::kUnknownType) seen_[numbers_[i]] = serial_;
  }
  for (const ClassSet::Required& r : set->must) {
    // Raising serial_ makes the marks of earlier records stale, so seen_ needs no clearing between
    // records. An unknown type fails whatever the record holds.
    if (r.type != EntrySchema::kUnknownType && seen_[r.type] == serial_) continue;
    *line = record.line;
    *problem = "required attribute missing: object class " +
               Quoted(record.values[objectClassValues_[r.classValue]].value) + " requires " +
               Quoted(r.name);
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const AttributeTypeDef* def = types_[i];
    if (def == schema_->objectClass_ || def->usage != USAGE_USER_APPLICATIONS || set->extensible)
      continue;
    const int32_t t = numbers_[i];
    // The shift binds tighter than the &, so this picks the type's single bit. An unknown type has
    // no bit and is refused.
    if (t != EntrySchema::kUnknownType && (set->allowed[t / 64] >> (t % 64) & 1) != 0) continue;
    *line = record.values[i].line;
    *problem = "attribute not allowed: " + Quoted(Described(record, i)) +
               " is in no MUST or MAY of the entry's object classes";
    return false;
  }
  uint32_t worst = UINT32_MAX;
  for (const Group& g : groups_) {
    // The value after a group's first is its second, the first one too many. The minimum over the
    // groups gives the earliest in input order.
    if (g.count > 1 && types_[g.first]->singleValue != 0)
      worst = std::min(worst, nextInGroup_[g.first]);
  }
  if (worst == UINT32_MAX) return true;
  *line = record.values[worst].line;
  *problem = "single-valued attribute: " + Quoted(Described(record, worst)) +
             " takes one value, and this is a second";
  return false;
}

}  // namespace korvex_store
