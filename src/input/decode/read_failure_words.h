#pragma once

// The operator's words for why a picture cannot be read. The readers' own texts name the reader
// and the library that failed ("RasterSource(PNG): libpng row read failed: unexpected end of PNG
// stream"): right for the log file, not for the row, the preview and the log panel.

#include <string>
#include <string_view>

namespace ryn {

// What the reader's failure `detail` means to the operator, without the reader's and library's
// names, saying what is wrong with the file and, where the operator can mend it, what to do:
// "the file is incomplete: ...; copy it again whole and add it again" for a file cut short (a
// PDF too), "the file is damaged: ..." for data that cannot be decoded, "the file is not a PNG
// picture, whatever its name says: it holds a JPEG picture; give it the .jpg extension and add
// it again" for a file of another kind than its name says (what it holds read from the first
// bytes of the file at `path`, when given), "the file changed while it was read", "the file
// cannot be opened: <the system's reason>". A text that names no reader (already in the
// operator's words, such as a refusal of an unsupported colour mode) comes back as it is, so the
// function may be applied to its own result. Never ends with a full stop.
// A PDF's refusal comes back as the PDF renderer says it, without the readers it passed
// through: "PDF page 2 is refused: the PDF renderer crashed on it (signal 11)".
std::string operator_read_failure_reason(std::string_view detail, std::string_view path = {});

// The reason of a refusal the program found when it ran before (a file unchanged since is not
// read again), saying so: "<reason> (found when the program ran before; the file has not changed
// since)"; a reason that says so already comes back as it is.
std::string reason_found_at_an_earlier_start(std::string_view reason);

// The operator's words for a failure that names the source it met, as the RIP's failures do
// ("StripCompositor: cannot render source '<path>': <detail>"): "<file name>: " and the reason
// in the operator's words; any other failure as it is.
std::string operator_source_failure(std::string_view error);

}  // namespace ryn
