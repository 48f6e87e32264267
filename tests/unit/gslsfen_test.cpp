// Entries, attributes, values, assertions and string arrays.
#include "korvex/gslsfen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "korvex/gslum.h"
#include "korvex/gslus.h"
#include "unit/registry_fixture.h"

namespace {

// A null-terminated value array over the given texts (the test owns it;
// the functions under test copy what they keep).
class Values {
 public:
  Values(std::initializer_list<std::string> texts) : texts_(texts) {
    for (std::string& t : texts_)
      bervals_.push_back(berval{static_cast<uint32_t>(t.size()), t.data()});
    for (berval& b : bervals_) pointers_.push_back(&b);
    pointers_.push_back(nullptr);
  }
  berval** get() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<berval> bervals_;
  std::vector<berval*> pointers_;
};

std::vector<std::string> Texts(const Attribute* a) {
  std::vector<std::string> out;
  if (a != nullptr && a->vals != nullptr)
    for (berval** v = a->vals; *v != nullptr; ++v) {
      EXPECT_EQ((*v)->bv_val[(*v)->bv_len], '\0');  // copies carry a NUL
      out.emplace_back((*v)->bv_val, (*v)->bv_len);
    }
  return out;
}

using Strings = std::vector<std::string>;

Entry* NewEntry() {
  auto* e = static_cast<Entry*>(gslumcCalloc(nullptr, 1, sizeof(Entry)));
  e->entryId = -1;
  return e;
}

// Merges one value under a writable copy of type.
gslstatus Merge(Entry* e, const std::string& type, std::initializer_list<std::string> texts,
                Attribute** created = nullptr, uint32_t number = 0) {
  Values v(texts);
  std::string writable = type;
  return gslfatDAttrMerge(e, writable.data(), number, v.get(), created);
}

TEST(AttributeName, Normalize) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  CN;binary", "cn"}, {"Cn", "cn"}, {"objectClass ", "objectclass"},
      {"\tÄttr x", "ättr"},  {"", ""},     {";lang", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    EXPECT_STREQ(gslfatBAttrNormalize(text.data()), c.out) << c.in;
  }
  // Longer names are cut at kAttrNameMax - 1 bytes, on a whole character.
  std::string longName;
  for (int i = 0; i < 200; ++i) longName += "É";  // 2 bytes each
  gslfatBAttrNormalize(longName.data());
  const std::string cut(longName.c_str());
  EXPECT_EQ(cut.size(), 250u);
  std::string expected;
  for (int i = 0; i < 125; ++i) expected += "é";
  EXPECT_EQ(cut, expected);
  EXPECT_EQ(gslfatBAttrNormalize(nullptr), nullptr);
}

TEST(AttributeMerge, NamesOptionsAndEmptyValues) {
  Entry* e = NewEntry();
  Attribute* created = nullptr;
  ASSERT_EQ(Merge(e, "cn", {"a"}, &created), GSL_SUCCESS);
  ASSERT_NE(created, nullptr);
  EXPECT_STREQ(created->type, "cn");
  EXPECT_EQ(created->version, -1);
  EXPECT_EQ(created->attrKind, 'u');
  EXPECT_EQ(created->syntax, 1);
  EXPECT_STREQ(created->timestamp, "");

  ASSERT_EQ(Merge(e, "CN", {"b"}, &created), GSL_SUCCESS);  // into the existing cn
  EXPECT_EQ(created, nullptr);
  ASSERT_EQ(Merge(e, "cn;lang-x", {"c"}), GSL_SUCCESS);             // options dropped
  // Zero-length values are values (an empty userPassword is one), kept in order.
  ASSERT_EQ(Merge(e, "sn", {"", "s", ""}, &created), GSL_SUCCESS);
  ASSERT_EQ(Merge(e, "Mail", {}, &created), GSL_SUCCESS);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->vals, nullptr);  // no values yet
  EXPECT_STREQ(created->type, "mail");
  EXPECT_EQ(created->typeLen, 4u);

  EXPECT_EQ(Texts(e->attrs), (Strings{"a", "b", "c"}));
  ASSERT_NE(e->attrs->next, nullptr);
  EXPECT_EQ(Texts(e->attrs->next), (Strings{"", "s", ""}));
  EXPECT_EQ(e->attrs->next->next, created);  // new attributes go to the end
  EXPECT_EQ(gslfatEAttrFind(e->attrs, "CN"), e->attrs);
  EXPECT_EQ(gslfatEAttrFind(e->attrs, "cnx"), nullptr);
  EXPECT_EQ(gslfatEAttrFind(e->attrs, "MAIL"), created);
  EXPECT_EQ(gslfatEAttrFind(nullptr, "cn"), nullptr);

  // By number: the number decides, whatever the name.
  ASSERT_EQ(Merge(e, "alias", {"n"}, &created, 7), GSL_SUCCESS);
  ASSERT_NE(created, nullptr);
  ASSERT_EQ(Merge(e, "other", {"m"}, nullptr, 7), GSL_SUCCESS);
  EXPECT_EQ(Texts(created), (Strings{"n", "m"}));

  EXPECT_EQ(gslfatDAttrMerge(nullptr, nullptr, 0, nullptr, nullptr), GSL_BAD_ARGUMENT);
  gslfenCEntryFree(e);
}

// A new attribute's name is its type in lower case, every ASCII byte at
// every position of a name long enough to be lowered eight bytes at a time
// and then byte by byte; a name with a byte that is not ASCII is lowered by
// the character-set service.
TEST(AttributeMerge, NamesAreLoweredByteForByte) {
  Entry* e = NewEntry();
  for (int b = 1; b < 0x80; ++b) {
    for (size_t at = 0; at < 19; at += 3) {
      std::string type(19, 'Q');
      type[at] = static_cast<char>(b);
      std::string lower = type;
      for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
      Attribute* created = nullptr;
      Attribute** end = &e->attrs;
      while (*end != nullptr) end = &(*end)->next;
      ASSERT_EQ(gslfatAppendNewAttr(e, end, type.c_str(), type.size(), nullptr, nullptr, &created),
                GSL_SUCCESS);
      ASSERT_NE(created, nullptr);
      ASSERT_EQ(std::string(created->type), lower) << "byte " << b << " at " << at;
    }
  }
  Attribute* created = nullptr;
  ASSERT_EQ(Merge(e, "\xc3\x89" "COLE-NUM\xc3\x89" "RO", {"v"}, &created), GSL_SUCCESS);
  ASSERT_NE(created, nullptr);
  EXPECT_STREQ(created->type, "\xc3\xa9" "cole-num\xc3\xa9" "ro");
  gslfenCEntryFree(e);
}

TEST(AttributeMerge, FindLinks) {
  Attribute* head = nullptr;
  EXPECT_EQ(gslfatZAttrFind(nullptr, &head, 0, "cn"), &head);  // empty list: the head
  EXPECT_EQ(gslfatZAttrFind(nullptr, &head, 3, "cn"), &head);
  Entry* e = NewEntry();
  ASSERT_EQ(Merge(e, "cn", {"a"}, nullptr, 2), GSL_SUCCESS);
  ASSERT_EQ(Merge(e, "sn", {"b"}, nullptr, 3), GSL_SUCCESS);
  EXPECT_EQ(gslfatZAttrFind(nullptr, &e->attrs, 0, "SN"), &e->attrs->next);
  EXPECT_EQ(gslfatZAttrFind(nullptr, &e->attrs, 3, "cn"), &e->attrs->next);
  EXPECT_EQ(gslfatZAttrFind(nullptr, &e->attrs, 9, "cn"), &e->attrs->next->next);
  EXPECT_EQ(gslfatZAttrFind(nullptr, &e->attrs, 0, "uid"), &e->attrs->next->next);
  gslfenCEntryFree(e);
}

TEST(AttributeMerge, StoreMetadataFollowsTheHigherVersion) {
  Entry* e = NewEntry();
  Values one({"v1"}), two({"v2"}), three({"v3"}), four({"v4"});
  const char kind = 'o';
  ASSERT_EQ(gslfat2DAttrMerge(e, "cn", 0, one.get(), 5, "t5", "m5", &kind), GSL_SUCCESS);
  Attribute* a = e->attrs;
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->version, 5);
  EXPECT_STREQ(a->timestamp, "t5");
  EXPECT_STREQ(a->modifier, "m5");
  EXPECT_EQ(a->attrKind, 'o');

  ASSERT_EQ(gslfat2DAttrMerge(e, "CN", 0, two.get(), 3, "t3", "m3", nullptr), GSL_SUCCESS);
  EXPECT_EQ(a->version, 5);  // lower version: metadata kept, value added
  EXPECT_STREQ(a->timestamp, "t5");
  ASSERT_EQ(gslfat2DAttrMerge(e, "cn", 0, three.get(), -1, "tx", "mx", nullptr), GSL_SUCCESS);
  EXPECT_EQ(a->version, 5);
  ASSERT_EQ(gslfat2DAttrMerge(e, "cn", 0, four.get(), 7, nullptr, "m7", nullptr), GSL_SUCCESS);
  EXPECT_EQ(a->version, 7);
  EXPECT_STREQ(a->timestamp, "");
  EXPECT_STREQ(a->modifier, "m7");
  EXPECT_EQ(Texts(a), (Strings{"v1", "v2", "v3", "v4"}));

  // No ';' cut here; an over-long modifier is cut on a whole character.
  std::string modifier;
  for (int i = 0; i < 100; ++i) modifier += "ü";
  ASSERT_EQ(gslfat2DAttrMerge(e, "cn;x", 0, one.get(), 1, "t", modifier.c_str(), nullptr),
            GSL_SUCCESS);
  ASSERT_NE(a->next, nullptr);
  EXPECT_STREQ(a->next->type, "cn;x");
  EXPECT_EQ(std::strlen(a->next->modifier), 126u);
  EXPECT_EQ(a->next->attrKind, 'u');

  // Each attribute's stamps are its own, in a heap entry and a packed one:
  // one without any reads empty whatever the others' become.
  for (Entry* entry : {e, gslfenNewPackedEntry()}) {
    ASSERT_EQ(gslfat2DAttrMerge(entry, "sn", 0, one.get(), -1, nullptr, nullptr, nullptr),
              GSL_SUCCESS);
    ASSERT_EQ(gslfat2DAttrMerge(entry, "uid", 0, one.get(), 2, "t2", "m2", nullptr), GSL_SUCCESS);
    ASSERT_EQ(gslfat2DAttrMerge(entry, "uid", 0, two.get(), 9, "t9", "", nullptr), GSL_SUCCESS);
    const Attribute* sn = gslfatEAttrFind(entry->attrs, "sn");
    const Attribute* uid = gslfatEAttrFind(entry->attrs, "uid");
    ASSERT_NE(sn, nullptr);
    ASSERT_NE(uid, nullptr);
    EXPECT_STREQ(sn->timestamp, "");
    EXPECT_STREQ(sn->modifier, "");
    EXPECT_STREQ(uid->timestamp, "t9");
    EXPECT_STREQ(uid->modifier, "");
    if (entry != e) gslfenCEntryFree(entry);
  }
  gslfenCEntryFree(e);
}

TEST(AttributeAppend, PiecesJoinOntoTheFirstValue) {
  Entry* e = NewEntry();
  Values abc({"abc"}), def({"def"}), pieces({"g", "", "hi"}), second({"x", "y"});
  Attribute* created = nullptr;
  ASSERT_EQ(gslfatOAttrAppend(e, "changes", abc.get(), &created), GSL_SUCCESS);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->attrNumber, 0u);
  ASSERT_EQ(gslfatOAttrAppend(e, "Changes", def.get(), &created), GSL_SUCCESS);
  EXPECT_EQ(created, nullptr);
  EXPECT_EQ(Texts(e->attrs), (Strings{"abcdef"}));
  EXPECT_EQ(e->attrs->vals[0]->bv_len, 6u);
  ASSERT_EQ(gslfatOAttrAppend(e, "changes", pieces.get(), nullptr), GSL_SUCCESS);
  EXPECT_EQ(Texts(e->attrs), (Strings{"abcdefghi"}));
  // With no values yet the pieces are values of their own.
  ASSERT_EQ(gslfatOAttrAppend(e, "other", second.get(), nullptr), GSL_SUCCESS);
  EXPECT_EQ(Texts(e->attrs->next), (Strings{"x", "y"}));
  gslfenCEntryFree(e);
}

// Packed and plain entries take the same steps and must hold the same data:
// several attributes, an array grown by later merges, metadata, appended
// pieces, values larger than a pack block, a DN set twice.  The sanitizer
// build checks that one release frees every block and nothing else.
TEST(PackedEntry, SameContentAsPlainAndOneRelease) {
  const std::string big(10000, 'p');
  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "plain");
    Entry* e = packed ? gslfenNewPackedEntry() : NewEntry();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->entryId, -1);
    EXPECT_EQ(e->attrs, nullptr);
    EXPECT_EQ(packed, e->pack != nullptr);
    for (const char* dn : {"cn=first,o=x", "cn=Second,o=x"}) {
      char* copy = gslfenEntryCopyText(e, dn, std::strlen(dn));
      ASSERT_NE(copy, nullptr);
      if (!packed && e->dn != nullptr) gslumfFree(nullptr, e->dn);
      e->dn = copy;
    }
    EXPECT_STREQ(e->dn, "cn=Second,o=x");
    Values mail1({"a@x", "b@x"}), stamp({"v"});
    ASSERT_EQ(gslfat2DAttrMerge(e, "mail", 0, mail1.get(), 3, "20260101", "admin", "u"),
              GSL_SUCCESS);
    ASSERT_EQ(Merge(e, "cn", {"one"}), GSL_SUCCESS);
    // Thirty single merges grow mail's array past its first size many times.
    for (int i = 0; i < 30; ++i)
      ASSERT_EQ(Merge(e, "MAIL", {"m" + std::to_string(i)}), GSL_SUCCESS);
    ASSERT_EQ(Merge(e, "jpegphoto", {big, big + "q"}), GSL_SUCCESS);
    Values head({"abc"}), tail({"def", big});
    ASSERT_EQ(gslfatOAttrAppend(e, "changes", head.get(), nullptr), GSL_SUCCESS);
    ASSERT_EQ(gslfatOAttrAppend(e, "changes", tail.get(), nullptr), GSL_SUCCESS);

    Attribute* mail = gslfatEAttrFind(e->attrs, "mail");
    ASSERT_NE(mail, nullptr);
    Strings expected{"a@x", "b@x"};
    for (int i = 0; i < 30; ++i) expected.push_back("m" + std::to_string(i));
    EXPECT_EQ(Texts(mail), expected);
    EXPECT_EQ(mail->version, 3);
    EXPECT_STREQ(mail->timestamp, "20260101");
    EXPECT_STREQ(mail->modifier, "admin");
    EXPECT_EQ(mail->attrKind, 'u');
    EXPECT_EQ(Texts(gslfatEAttrFind(e->attrs, "cn")), (Strings{"one"}));
    EXPECT_EQ(Texts(gslfatEAttrFind(e->attrs, "jpegphoto")), (Strings{big, big + "q"}));
    EXPECT_EQ(Texts(gslfatEAttrFind(e->attrs, "changes")), (Strings{"abcdef" + big}));
    // Every block handed out is aligned for the records placed in it.
    for (Attribute* a = e->attrs; a != nullptr; a = a->next) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(Attribute), 0u);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(a->vals) % alignof(berval*), 0u);
    }
    gslfenCEntryFree(e);
  }
}

TEST(ValueAdd, BareArraysAndManyValues) {
  berval** vals = nullptr;
  Values first({"a", "", "b"}), more({"c"}), empty({""});
  ASSERT_EQ(gslfvaBValueAdd(&vals, first.get()), GSL_SUCCESS);
  ASSERT_EQ(gslfvaBValueAdd(&vals, more.get()), GSL_SUCCESS);
  ASSERT_EQ(gslfvaBValueAdd(&vals, empty.get()), GSL_SUCCESS);
  ASSERT_EQ(gslfvaBValueAdd(&vals, nullptr), GSL_SUCCESS);
  std::vector<std::string> got;
  for (berval** v = vals; *v != nullptr; ++v) got.emplace_back((*v)->bv_val);
  EXPECT_EQ(got, (Strings{"a", "", "b", "c", ""}));
  EXPECT_EQ(gslfvaBValueAdd(nullptr, more.get()), GSL_BAD_ARGUMENT);

  // An attribute made elsewhere (zero-filled, holding a bare array) is
  // counted afresh before values are added to it.
  Entry* e = NewEntry();
  auto* foreign = static_cast<Attribute*>(gslumcCalloc(nullptr, 1, sizeof(Attribute) + 8));
  foreign->type = reinterpret_cast<char*>(foreign + 1);
  std::strcpy(foreign->type, "member");
  foreign->typeLen = 6;
  foreign->vals = vals;
  e->attrs = foreign;
  ASSERT_EQ(Merge(e, "member", {"d"}), GSL_SUCCESS);
  EXPECT_EQ(Texts(foreign), (Strings{"a", "", "b", "c", "", "d"}));

  // A large group: one value a row, every value kept in order.
  for (int i = 0; i < 100000; ++i) ASSERT_EQ(Merge(e, "uniquemember", {std::to_string(i)}), 0);
  const Attribute* big = gslfatEAttrFind(e->attrs, "uniquemember");
  ASSERT_NE(big, nullptr);
  size_t count = 0;
  for (berval** v = big->vals; *v != nullptr; ++v, ++count)
    ASSERT_EQ(std::string((*v)->bv_val), std::to_string(count));
  EXPECT_EQ(count, 100000u);
  gslfenCEntryFree(e);
}

TEST(ValueCompare, NormalizedOrder) {
  TestRegistry registry;
  registry.AddStandard();
  Backend* b = registry.backend();
  auto compare = [&](const char* type, const std::string& held, const std::string& asserted,
                     gslstatus* failure) {
    std::string heldCopy = held, typeCopy = type, assertedCopy = asserted;
    berval value{static_cast<uint32_t>(held.size()), heldCopy.data()};
    Ava ava{typeCopy.data(), berval{static_cast<uint32_t>(asserted.size()), assertedCopy.data()}};
    return gslfvaXValueCmp(b, "cn=x", type, &value, &ava, failure);
  };
  gslstatus failure = 99;
  EXPECT_EQ(compare("cn", "  John   Smith", "john smith ", &failure), 0);
  EXPECT_EQ(failure, GSL_SUCCESS);
  EXPECT_LT(compare("cn", "Adam", "bob", &failure), 0);
  EXPECT_GT(compare("description", "b", "B", &failure), 0);  // case counts under caseexact
  // Values far longer than the 752-byte buffers, differing at the end.
  const std::string longA = std::string(5000, 'X') + "a", longB = std::string(5000, 'x') + "b";
  EXPECT_LT(compare("cn", longA, longB, &failure), 0);
  EXPECT_EQ(compare("cn", longA, std::string(5000, 'x') + "A", &failure), 0);
  // A value that cannot be normalized is no order: 1 and the status.
  EXPECT_EQ(compare("flag", "TRUE", "TRUE", &failure), 1);
  EXPECT_EQ(failure, GSL_NO_NORMALIZATION);
  EXPECT_EQ(compare("nosuch", "a", "a", &failure), 1);
  EXPECT_EQ(failure, GSL_ATTR_UNDEFINED);
  EXPECT_EQ(gslfvaXValueCmp(b, "", "cn", nullptr, nullptr), 1);
}

TEST(Release, EntriesListsAndAssertions) {
  // Three linked entries with every part filled; the sanitizer build's leak
  // check shows that one list release frees them all.
  Entry* first = nullptr;
  Entry* prev = nullptr;
  for (int i = 0; i < 3; ++i) {
    Entry* e = NewEntry();
    e->entryId = 2000 + i;
    e->dn = gslussdStrdup(nullptr, "cn=A,o=B");
    e->ndn = gslussdStrdup(nullptr, "cn=a,o=b");
    ASSERT_EQ(Merge(e, "cn", {"a", "b"}), GSL_SUCCESS);
    ASSERT_EQ(Merge(e, "sn", {"c"}), GSL_SUCCESS);
    e->prev = prev;
    if (prev != nullptr)
      prev->next = e;
    else
      first = e;
    prev = e;
  }
  gslfenCEntryListFree(first);
  gslfenCEntryListFree(nullptr);
  gslfenCEntryFree(nullptr);
  gslfatAAttrFree(nullptr);

  auto* ava = static_cast<Ava*>(gslumcCalloc(nullptr, 1, sizeof(Ava)));
  ava->type = gslussdStrdup(nullptr, "cn");
  ava->value.bv_val = gslussdStrdup(nullptr, "x");
  ava->value.bv_len = 1;
  gslfavBAvaFree(ava, 0);  // the record stays, emptied
  EXPECT_EQ(ava->type, nullptr);
  EXPECT_EQ(ava->value.bv_val, nullptr);
  gslfavBAvaFree(ava, 0);  // nothing left to free twice
  gslfavBAvaFree(ava, 1);
  gslfavBAvaFree(nullptr, 1);

  berval in{3, const_cast<char*>("a\0b")};
  berval* copy = gsledeQBerBvdup(&in);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->bv_len, 3u);
  EXPECT_EQ(std::memcmp(copy->bv_val, "a\0b", 4), 0);  // bytes and the added NUL
  // A copy keeps its bytes in its own block; bytes given later are a block
  // of their own.  Either is freed once (the sanitizer build sees a bad free).
  char* longer = static_cast<char*>(gslummMalloc(nullptr, 5));
  std::memcpy(longer, "abcd", 5);
  gsledeRBerBvsetBytes(copy, longer, 4);
  EXPECT_EQ(copy->bv_len, 4u);
  EXPECT_STREQ(copy->bv_val, "abcd");
  EXPECT_EQ(gsledeOBerBvfree(copy), GSL_SUCCESS);
  berval* separate = static_cast<berval*>(gslummMalloc(nullptr, sizeof(berval)));
  separate->bv_val = gslussdStrdup(nullptr, "xy");
  separate->bv_len = 2;
  EXPECT_EQ(gsledeOBerBvfree(separate), GSL_SUCCESS);
  EXPECT_EQ(gsledeQBerBvdup(nullptr), nullptr);
  EXPECT_EQ(gsledePBerBvecfree(nullptr), GSL_SUCCESS);
}

TEST(StringArrays, AddMergeSplitFree) {
  char** array = nullptr;
  gslfcaACharrayAdd(&array, gslussdStrdup(nullptr, "one"));
  gslfcaACharrayAdd(&array, gslussdStrdup(nullptr, "two"));
  char** second = nullptr;
  gslfcaACharrayAdd(&second, gslussdStrdup(nullptr, "three"));
  gslfcaBCharrayMerge(&array, second);
  gslumfFree(nullptr, second);  // its strings now belong to array
  ASSERT_NE(array, nullptr);
  std::vector<std::string> got;
  for (char** s = array; *s != nullptr; ++s) got.emplace_back(*s);
  EXPECT_EQ(got, (Strings{"one", "two", "three"}));
  gslfcaCCharrayFree(array);
  gslfcaCCharrayFree(nullptr);

  struct Case {
    const char* text;
    const char* delimiters;
    Strings tokens;
  } cases[] = {
      {"a,,b", ",", {"a", "", "b"}},
      {"a b;c", " ;", {"a", "b", "c"}},
      {"Ä,ö", ",", {"Ä", "ö"}},
      {"abc", ",", {"abc"}},
  };
  for (const Case& c : cases) {
    char** split = gslfcaFStr2Charray(c.text, c.delimiters);
    ASSERT_NE(split, nullptr) << c.text;
    Strings tokens;
    for (char** s = split; *s != nullptr; ++s) tokens.emplace_back(*s);
    EXPECT_EQ(tokens, c.tokens) << c.text;
    gslfcaCCharrayFree(split);
  }
  EXPECT_EQ(gslfcaFStr2Charray("", ","), nullptr);
  EXPECT_EQ(gslfcaFStr2Charray(nullptr, ","), nullptr);
}

}  // namespace
