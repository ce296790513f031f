// The two exports of a procedure module and the records they hand to the host.
#include <cstring>

#include "host/entry/module_records.h"
#include "host/module.h"

#if defined(QTX_MODULE_zunqtxdi)
#define QTX_MODULE_NAME "zunqtxdi"
#define QTX_COMPONENT "qdiag"
#define QTX_PROCEDURE_TEXT "PROC QTXDIAG"
#define QTX_MODULE_NUMBER 0x20022d28u
#define QTX_PROCEDURE_ENTRY procEntry
#elif defined(QTX_MODULE_zunqtxen)
#define QTX_MODULE_NAME "zunqtxen"
#define QTX_COMPONENT "engine"
#define QTX_PROCEDURE_TEXT "PROC QTX"
#define QTX_MODULE_NUMBER 0x00020d9cu
#define QTX_PROCEDURE_ENTRY engEntry
#else
#error "module entry built without a module name"
#endif

#ifndef QTX_BUILD_TIME
// A build that passes no time still compiles; the version record then carries 0 as its one numeric
// field.
#define QTX_BUILD_TIME 0
#endif

// Expands to procEntry or engEntry, whichever the module macro selected. It is declared outside
// the unnamed namespace so that it links to a definition in another source file, which must take
// the same four pointers.
int32_t QTX_PROCEDURE_ENTRY(void*, void*, void*, void*);

namespace {

constexpr char kNotice[] = "Time series diagnosis and forecasting procedures.";
constexpr char kFullReleaseLong[] = "1.01.0M0P12142026";
constexpr char kLineage[] = "qtx main";
constexpr char kEmpty[] = "";
constexpr char kFamily[] = "qtx";
constexpr char kComponent[] = QTX_COMPONENT;
constexpr char kBuildDir[] = "build";
constexpr char kVersionWord[] = "version";
constexpr char kColons[] = "::";
constexpr char kHotfix[] = "ZUN_VERSION_HOTFIX_NUMBER=                                       ";
constexpr char kProcedureText[] = QTX_PROCEDURE_TEXT;
constexpr char kImageDescription[] = "VERCON_IMAGE_DESCRIPTION=                                        ";
constexpr char kPlatformTag[] = "LX64 ";
// Both texts are padded with blanks to 65 characters, not counting the NUL: 26 characters and 39
// blanks for the first, 25 and 40 for the second. A longer value must use up blanks, not add to
// them.
static_assert(sizeof(kHotfix) - 1 == 65 && sizeof(kImageDescription) - 1 == 65);

// The first six letters are spelled out and the last two are picked from the module name, "di" or
// "en", so a new module name must also start with zunqtx and have eight characters.
const qtx::ModuleDescriptor kDescriptor = {
    0xffff0000u, 1024, 1024, {'z', 'u', 'n', 'q', 't', 'x', QTX_MODULE_NAME[6], QTX_MODULE_NAME[7]}, 0,
    reinterpret_cast<void*>(&QTX_PROCEDURE_ENTRY), 3, 9683, QTX_MODULE_NUMBER, 15};

qtx::ImageInformation g_image = [] {
  qtx::ImageInformation image{};
  // The copy lengths here and below are counted by hand and leave out the NUL; a changed text
  // needs its count changed too.
  std::memcpy(image.marker, "ZUN_Image_Information=", 22);
  image.magic = 0xb0bdebedu;
  image.eight = 8;
  std::memcpy(image.shortRelease, "1.01", 4);
  std::memcpy(image.fullRelease, "1.01.0M0P121426", 15);
  std::memcpy(image.buildDate, "Dec 14 2026", 11);
  image.descriptorList = image.descriptors;
  image.notice = kNotice;
  std::memcpy(image.level, "001", 3);
  image.descriptors[0] = &kDescriptor;
  image.descriptors[1] = nullptr;
  return image;
}();

// Position gives each field its meaning, so absent texts hold an empty string to keep the later
// ones in place.
const qtx::VersionRecord kVersion = {{
    {.text = kFullReleaseLong}, {.text = kLineage}, {.text = kEmpty}, {.number = QTX_BUILD_TIME},
    {.text = kFamily}, {.text = kComponent}, {.text = kFamily}, {.text = kBuildDir},
    {.text = kEmpty}, {.text = kVersionWord}, {.text = kColons}, {.text = kEmpty},
    {.text = kHotfix}, {.text = kProcedureText}, {.text = kImageDescription}, {.text = kPlatformTag},
}};

}  // namespace

// Of the type the host calls it through (VuvMainFn): a call through another type is undefined.
extern "C" __attribute__((visibility("default"))) void* vuv_main(void* context, void* moduleData) {
  // The step does not run here: the host gets its address from the descriptor in the returned
  // image.
  qtx::hostModuleAttach(static_cast<qtx::HostContext*>(context), moduleData);
  return &g_image;
}

extern "C" __attribute__((visibility("default"))) int qkvercn1(void* record) {
  // Copies pointers, not characters: the texts stay in this module and last only while it is
  // loaded. The caller provides room for a whole VersionRecord, as no size is passed.
  std::memcpy(record, &kVersion, sizeof kVersion);
  return 0;
}
