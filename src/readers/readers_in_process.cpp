/*
 * Calls the linked readers directly, choosing by kind as the modules do, and installs that choice
 * as the function read_in_module tries before it loads a module.
 */
#include "readers/read_mail.h"
#include "readers/read_office.h"
#include "readers/read_pdf.h"
#include "readers/reader_modules.h"

namespace quov {

using InProcessReader = Result<std::vector<Section>> (*)(FileKind, const std::string&);
// Defined in reader_modules.cpp and declared in no header, so this type has to stay the same as
// the one there.
extern InProcessReader g_in_process_reader;

namespace {

Result<std::vector<Section>> read_directly(FileKind kind, const std::string& path) {
    switch (kind) {
        case FileKind::Pdf:
            return read_pdf(path);
        case FileKind::Word:
            return read_word(path);
        case FileKind::PowerPoint:
            return read_powerpoint(path);
        case FileKind::Excel:
            return read_excel(path);
        // An e-mail yields a single Section, wrapped here because callers expect a list.
        case FileKind::Email: {
            Result<Section> section = read_email(path);
            if (!section) return section.error();
            return std::vector<Section>{std::move(*section)};
        }
        case FileKind::Text:
            break;
    }
    return fail(std::string(kReasonUnsupported));
}

}  // namespace

void use_in_process_readers() {
    g_in_process_reader = read_directly;
}

}  // namespace quov
