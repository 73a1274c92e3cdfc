/*
 * Builds both pages once in the constructor and afterwards only switches between them, rewriting
 * the placeholder's title for each search that finds nothing.
 */
#include "app/dashboard/SearchResults.h"

#include <QLabel>

#include "app/dashboard/PageParts.h"

namespace pelm {

SearchResults::SearchResults(QWidget* list, QWidget* parent)
    : QStackedWidget(parent)
    , list_(list)
    , noResults_(placeholderView(QStringLiteral("magnifyingglass"), {},
                                 QStringLiteral("Check the spelling or try a new search."),
                                 &noResultsTitle_)) {
    noResults_->setObjectName(QStringLiteral("noResults"));
    addWidget(list_);
    addWidget(noResults_);
    setCurrentWidget(list_);
}

void SearchResults::showList() {
    setCurrentWidget(list_);
}

void SearchResults::showNoResults(const QString& search) {
    // A search that itself contains "%1" appears as typed, because its text is inserted by a
    // single arg call.
    noResultsTitle_->setText(QStringLiteral("No Results for \u201C%1\u201D").arg(search));
    setCurrentWidget(noResults_);
}

}  // namespace pelm
