// The report-template language: parameter definitions, then a template
// part expanded as a head and as a tail. The input is the definitions, a
// zero byte, and the template; questions are answered by the popup hook
// with the first bytes of the template (or "Прервать" when it is empty).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "platform/ui/ui_test.h"
#include "steps/StepCommon.h"

namespace {

void CheckLine(void*, const char* line, int length) {
    if (length < 0 || length > TEMPLATE_LINE_MAX + 1) std::abort();
    if (static_cast<int>(std::strlen(line)) != length) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LogSuppressed = 1;
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t zero = input.find('\0');
    std::string defs = input.substr(0, zero);
    std::string templ = zero == std::string::npos ? std::string() : input.substr(zero + 1);
    templ = templ.substr(0, std::strlen(templ.c_str()));
    UiSetPopupHook([&](const UiPopupRequest&, UiPopupAnswer& answer) {
        answer.result = templ.empty() ? 3 : 1;
        answer.text = templ.substr(0, 40);
    });
    StopRequested = 0;
    ClearUserTemplateParams();
    ParseTemplateParams(defs.c_str());
    if (ReportTemplateParams[REPORT_TEMPLATE_PARAM_MAX - 1].name[0]) std::abort();
    for (int i = 0; i < REPORT_TEMPLATE_PARAM_MAX && ReportTemplateParams[i].name[0]; ++i)
        if (std::strlen(ReportTemplateParams[i].name) > 31) std::abort();
    for (int head = 0; head < 2; ++head) {
        TemplateExpansion how;
        how.head = head;
        ExpandTemplate(templ.c_str(), &how, CheckLine, nullptr);
    }
    ClearUserTemplateParams();
    FreeReportTemplates();
    UiSetPopupHook(nullptr);
    return 0;
}
