// Header blocks as they arrive from a server or a stored request: the entity, request and
// response headers read a block of lines, write it back and read their own output again; the
// field helpers take the same block field by field.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "content/ksHttpHeader.h"
#include "internet/ksDCUtils.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "util/ksUtils.h"

using namespace tarvik;

namespace {

template <class THeader>
void ParseWriteParse(const TStrings& lines) {
  THeader header;
  header.ParseHeader(lines);
  TStringList written;
  header.AssignHeader(written);
  THeader again;
  again.ParseHeader(written);
}

void ReadFields(const TStrings& lines) {
  TStringList fields;
  BuildHeaderFieldList(0, lines, fields);
  for (int i = 0; i < fields.Count(); ++i) {
    const std::string value = GetHeaderFieldValueAt(lines, fields, i);
    GetHeaderParam(value, "charset");
    FindHeaderParam(value, "boundary");
    GetDispositionFileName(value);
    TksContentRange range;
    ParseContentRange(value, range);
  }
  GetHeaderFieldValue(lines, fields, "content-type");
  TStringList copy;
  copy.Assign(lines);
  RemoveHeaderField(copy, fields, "content-length");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  TStringList lines;
  lines.SetText(input.TakeRest());
  try {
    ParseWriteParse<TksHttpResponseHeader>(lines);
    ParseWriteParse<TksHttpRequestHeader>(lines);
    ReadFields(lines);
  } catch (const Exception&) {
    // A refused header is a result, not a fault.
  }
  return 0;
}
