/*
 * Renders any transcript event as one piece of text. std::visit picks the overload for the event's
 * case, which labels its fields; quoted() escapes the string values and bracketed() joins the
 * fields behind the case name.
 */
#include "audio/TranscriptEvent.h"

#include <QStringList>

namespace pelm {
namespace {

QString quoted(const QString& text) {
    QString escaped = text;
    // Backslashes must be doubled first, or those added for quotes and line feeds would be doubled
    // too. The text a"b becomes "a\"b", and a line feed becomes a backslash and an n, so it cannot
    // split a log line.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString bracketed(const char* name, const QStringList& fields) {
    return QLatin1String(name) + QLatin1Char('(') + fields.join(QLatin1String(", ")) + QLatin1Char(')');
}

}  // namespace

QString describe(const TranscriptEvent& event) {
    struct Describer {
        QString operator()(const transcript::Interim& e) const {
            return bracketed("interim",
                             {"text: " + quoted(e.text), "stability: " + QString::number(e.stability)});
        }
        QString operator()(const transcript::Final& e) const {
            return bracketed("final", {"text: " + quoted(e.text)});
        }
        QString operator()(const transcript::Event& e) const {
            return bracketed("event", {"type: " + quoted(e.type), "details: " + quoted(e.details)});
        }
        QString operator()(const transcript::LlmChunk& e) const {
            return bracketed("llmChunk", {"text: " + quoted(e.text),
                                          QLatin1String("isFinal: ") + (e.isFinal ? "true" : "false"),
                                          "fullText: " + quoted(e.fullText)});
        }
        QString operator()(const transcript::ServerError& e) const {
            return bracketed("serverError", {"code: " + quoted(e.code), "message: " + quoted(e.message)});
        }
        // This case carries no values, so its name stands without parentheses.
        QString operator()(const transcript::SessionStarted&) const {
            return QStringLiteral("sessionStarted");
        }
    };
    // The visitor needs an overload for each case of the variant; a new case without one does not
    // compile.
    return std::visit(Describer{}, event);
}

}  // namespace pelm
