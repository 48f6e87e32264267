// Release of filter trees.
#include "korvex/gslsffi.h"

#include "korvex/gsluf.h"
#include "korvex/gslum.h"

namespace {

void FreeText(char* text) {
  if (text != nullptr) gslumfFree(nullptr, text);
}

}  // namespace

void gslffiDFilterFree(Filter* filter) {
  if (filter == nullptr) return;
  switch (filter->choice) {
    case FILTER_PRESENT:
      FreeText(filter->type);
      break;
    case FILTER_AND:
    case FILTER_OR:
    case FILTER_NOT:
      for (Filter* operand = filter->children; operand != nullptr;) {
        Filter* next = operand->next;
        gslffiDFilterFree(operand);
        operand = next;
      }
      break;
    case FILTER_EQUALITY:
    case FILTER_GE:
    case FILTER_LE:
    case FILTER_APPROX:
      FreeText(filter->ava.type);
      FreeText(filter->ava.value.bv_val);
      break;
    case FILTER_SUBSTRINGS:
      FreeText(filter->sub.type);
      FreeText(filter->sub.initial);
      gslfcaCCharrayFree(filter->sub.any);
      FreeText(filter->sub.final);
      break;
    default: {
      const int32_t choice = static_cast<int32_t>(filter->choice);
      gslufpFLog(kTraceAnyError, "unknown filter type %d\n", {GsluArg::Num(&choice)});
      // The parser's node for a term without an operator owns a type (and
      // an empty value); it is laid out as the value kinds are.
      if (filter->choice == FILTER_MALFORMED) {
        FreeText(filter->ava.type);
        FreeText(filter->ava.value.bv_val);
      }
      break;
    }
  }
  gslumfFree(nullptr, filter);
}
