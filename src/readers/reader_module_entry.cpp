// The entry of one reader module (see reader_modules.h). Built once per module with
// QUOV_READER_MODULE naming its readers; in the core library it is empty.
#if defined(QUOV_READER_MODULE)

#include "readers/reader_modules.h"

#if QUOV_READER_MODULE == 1
#include "readers/read_pdf.h"
#elif QUOV_READER_MODULE == 2
#include "readers/read_mail.h"
#else
#include "readers/read_office.h"
#endif

#define QUOV_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

QUOV_MODULE_EXPORT int quov_reader_module_version() {
    return quov::kReaderModuleVersion;
}

// Called once by a process that forks reader children, before the first fork.
QUOV_MODULE_EXPORT void quov_reader_module_prepare() {
#if QUOV_READER_MODULE == 1
    (void)quov::keep_pdf_library_ready();
#endif
}

QUOV_MODULE_EXPORT void quov_reader_module_read(const char* path, int kind,
                                                quov::Result<std::vector<quov::Section>>* out) {
    using namespace quov;
    const std::string file(path);
#if QUOV_READER_MODULE == 1
    (void)kind;
    *out = read_pdf(file);
#elif QUOV_READER_MODULE == 2
    (void)kind;
    Result<Section> section = read_email(file);
    if (section)
        *out = std::vector<Section>{std::move(*section)};
    else
        *out = section.error();
#else
    switch (static_cast<FileKind>(kind)) {
        case FileKind::Word:
            *out = read_word(file);
            break;
        case FileKind::PowerPoint:
            *out = read_powerpoint(file);
            break;
        case FileKind::Excel:
            *out = read_excel(file);
            break;
        default:
            *out = fail(std::string(kReasonUnsupported));
            break;
    }
#endif
}

#endif
