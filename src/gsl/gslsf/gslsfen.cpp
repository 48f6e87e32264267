// Entries and entry lists: release.
#include "korvex/gslsfen.h"

#include "korvex/gslum.h"

void gslfenCEntryFree(Entry* entry) {
  if (entry == nullptr) return;
  if (entry->dn != nullptr) gslumfFree(nullptr, entry->dn);
  if (entry->ndn != nullptr) gslumfFree(nullptr, entry->ndn);
  for (Attribute* a = entry->attrs; a != nullptr;) {
    Attribute* next = a->next;
    gslfatAAttrFree(a);
    a = next;
  }
  gslumfFree(nullptr, entry);
}

void gslfenCEntryListFree(Entry* first) {
  while (first != nullptr) {
    Entry* next = first->next;
    gslfenCEntryFree(first);
    first = next;
  }
}
