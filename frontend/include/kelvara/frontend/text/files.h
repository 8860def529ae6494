// Reading an input file a person named (a material page, a response table,
// measured data): whole, bounded, and only when it is a regular file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvara::frontend {

// The bytes of `path`. Refused with an InputError naming the path when it does
// not exist, is a directory or anything else that is not a regular file (a
// FIFO, a socket or a device would block the reader or never end), cannot be
// read, or holds more than `limit` bytes; `what` names the kind of file in
// the messages ("material file"), and `too_large` says why the limit is
// enough (after "larger than N MiB: "). The file is opened without
// blocking and checked through its open descriptor, so a FIFO put in place
// after a check is refused too.
std::string read_input_file(const std::string& path, const std::string& what, std::size_t limit,
                            const std::string& too_large);

// `text` without a UTF-8 byte-order mark at its start.
std::string_view without_bom(std::string_view text);

}  // namespace kelvara::frontend
