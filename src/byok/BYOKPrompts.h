#pragma once
// The texts the own-key engine sends to the user's language model in its one pass after a dictation:
// clean-up in a tone, translation, and the wand. Pure functions; nothing is trimmed, "empty" means zero
// characters.

#include <QString>
#include <QStringList>

#include "storage/OwnKeyProviders.h"

namespace pelm::BYOKPrompts {

// The clean-up prompt of `mode`, with the vocabulary as spelling hints when there is any.
QString dictationSystemPrompt(BYOKDictationMode mode, const QStringList& dictionary);

// The translation prompt; `targetLanguage` is the language's English name, such as "German".
QString translationSystemPrompt(const QString& targetLanguage, const QStringList& dictionary);

// The user message carrying a transcript, optionally after earlier text.
QString dictationUserPrompt(const QString& context, const QString& buffer);

// The wand's system prompt with or without selected text.
QString wandSystemPrompt(bool hasContext);

// The wand's user message: the selected text (possibly empty) and the spoken instruction.
QString wandUserPrompt(const QString& context, const QString& instruction);

}  // namespace pelm::BYOKPrompts
