/*
 * Compresses a string into the gzip format with zlib in a single deflate call.
 */
#include "support/GzipData.h"

#include <zlib.h>

namespace tarvik::testing {

std::string Gzip(const std::string& AData) {
  z_stream stream{};
  // 31: a gzip wrapper around the DEFLATE data.
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the most the output can need, so one Z_FINISH call fits everything; the
  // resize below trims to total_out.
  std::string out(deflateBound(&stream, AData.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
  stream.avail_in = static_cast<uInt>(AData.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace tarvik::testing
