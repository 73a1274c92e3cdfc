#pragma once
// What a searched list shows below its search field: the list, or, while the search matches nothing, the
// platform's placeholder for a search without results in its place. Only this part swaps: the search
// field stays outside it, so the user can go on typing, or clear the search, while nothing matches.

#include <QStackedWidget>
#include <QString>

class QLabel;

namespace pelm {

class SearchResults : public QStackedWidget {
    Q_OBJECT

public:
    // Shows `list` (which it takes) until told otherwise.
    explicit SearchResults(QWidget* list, QWidget* parent = nullptr);

    void showList();
    // The placeholder, naming `search` as typed.
    void showNoResults(const QString& search);

private:
    QWidget* list_;
    // Before the placeholder: building the placeholder fills it in.
    QLabel* noResultsTitle_ = nullptr;
    QWidget* noResults_;
};

}  // namespace pelm
