#pragma once
// Which of the targets a clipboard owner offers are worth saving, and the targets under which we offer text.

#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace pelm {

// The targets to read when saving the clipboard, in the owner's order: none of the protocol's own targets
// (TARGETS, TIMESTAMP, MULTIPLE, ...), no server resources (PIXMAP, ...), and a picture only once. An owner
// that holds a picture offers it in every encoding its toolkit can write, each made on request (a large
// photo: a dozen encodings, over 100 MB); one lossless encoding keeps the picture, and whoever pastes it
// converts it as it likes. PNG is chosen when offered, otherwise the owner's first picture format.
QStringList targetsWorthSaving(const QStringList& offered);

// One target of offered text: its name, the type its data is sent as, and the data.
struct TextTarget {
    QString target;
    QString type;
    QByteArray bytes;
};

// The targets under which text is offered: UTF-8 under the names toolkits ask for, Latin-1 as STRING.
std::vector<TextTarget> textTargets(const QString& text);

}  // namespace pelm
