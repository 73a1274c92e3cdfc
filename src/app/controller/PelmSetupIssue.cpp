/*
 * Prints an issue as its kind's raw value, then title and detail in quotes.
 */
#include "app/controller/PelmSetupIssue.h"

#include <ostream>

namespace pelm {

void PrintTo(const PelmSetupIssue& issue, std::ostream* out) {
    *out << rawValue(issue.kind) << " \"" << issue.title.toStdString() << "\" \""
         << issue.detail.toStdString() << '"';
}

}  // namespace pelm
