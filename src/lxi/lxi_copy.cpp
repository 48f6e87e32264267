// Character copy into a writing cursor.
//
// None of the character sets the service knows has shift states, so a copy
// is a run of whole characters: in a single-byte set every byte is one, in
// the others the reading cursor gives each character's width.
#include "korvex/lxi.h"

#include <cstring>

#include "platform/charset.h"

size_t lxiccp(CharsetWriter* dst, size_t room, const char* src, size_t count,
              LxiCopyResult* result) {
  result->status = 0;
  result->consumed = 0;
  const size_t writerRoom = charsetRoom(*dst);
  if (room > writerRoom) room = writerRoom;
  if (count == 0 || room == 0) return 0;

  const unsigned char* start = reinterpret_cast<const unsigned char*>(src);
  size_t bytes = 0;  // source bytes taken, which are also the bytes written
  size_t taken = 0;  // characters taken
  if (dst->charset->kind == kCharsetSingleByte) {
    const size_t most = room < count ? room : count;
    while (bytes < most && start[bytes] != 0) ++bytes;
    taken = bytes;
  } else {
    CharsetCursor c;
    charsetCursorOpen(&c, src, kCharsetToNul, dst->charset);
    while (taken < count && !charsetAtEnd(c) && c.width <= room - bytes) {
      bytes += charsetAdvance(&c);
      ++taken;
    }
  }
  std::memcpy(dst->pos, start, bytes);
  dst->pos += bytes;
  result->consumed = static_cast<uint32_t>(bytes);
  // The source ended before count was reached: its NUL is consumed as well
  // and written where it fits, without moving past it.
  if (taken < count && start[bytes] == 0) {
    result->consumed += 1;
    if (bytes < room) *dst->pos = 0;
  }
  return bytes;
}
