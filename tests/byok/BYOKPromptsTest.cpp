// The language-model prompts, byte for byte: whole assembled prompts against their SHA-256 values, and
// the forms of the user messages.
#include <QCryptographicHash>
#include <gtest/gtest.h>

#include "byok/BYOKPrompts.h"

namespace pelm {
namespace {

// One prompt with its expected fingerprint. The size counts UTF-8 bytes, not QString units, and
// the name only labels a failure.
struct AssembledPrompt {
    const char* name;
    QString text;
    qsizetype bytes;
    const char* sha256;
};

// Hashes the UTF-8 form and returns lower-case hex, so the digests in the table have to be lower
// case too.
QByteArray sha256(const QString& text) {
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex();
}

TEST(BYOKPrompts, AssembledPromptsMatchTheirDigests) {
    // Used by one row only. Against the plain chat prompt these two words add 284 bytes, from 2945
    // to 3229.
    const QStringList vocabulary{QStringLiteral("flexbox"), QStringLiteral("sourdough")};
    // A change to a prompt's wording, even to a space or a line break, breaks its row; the size
    // and the digest then have to be renewed together. The rows cover the four dictation modes
    // without vocabulary, one of them with it, a translation, and the wand prompt with and without
    // a selection.
    const std::vector<AssembledPrompt> cases{
        {"my style", BYOKPrompts::dictationSystemPrompt(BYOKDictationMode::myStyle, {}), 3107,
         "9e4efd2e8c84fab2fe45aa43d33ebafc212470439bbc27a933b4f4a46cc36f6f"},
        {"email", BYOKPrompts::dictationSystemPrompt(BYOKDictationMode::email, {}), 2922,
         "a14f34f638df89bf83fff333df24fd744a67b301ce673b58cf977fbf101cf675"},
        {"notes", BYOKPrompts::dictationSystemPrompt(BYOKDictationMode::notes, {}), 2960,
         "6f3c14a4f87e08f983a6da7d470adc12e07fcf22b5426261f3a6887631fde200"},
        {"chat", BYOKPrompts::dictationSystemPrompt(BYOKDictationMode::chat, {}), 2945,
         "b207845b1843bfcab818513cd051ee0114db86183523d51cee7be5ef90e8b5fa"},
        {"chat with vocabulary", BYOKPrompts::dictationSystemPrompt(BYOKDictationMode::chat, vocabulary),
         3229, "6a11e4b190e0962cdc0129f68513c43f0c0ab24d125954810f0db5c7918bbc5b"},
        {"translation", BYOKPrompts::translationSystemPrompt(QStringLiteral("German"), {}), 392,
         "589d29200af77a44bde179d81a56e5c588d06c372534352b1f9323107c7acade"},
        {"wand with selection", BYOKPrompts::wandSystemPrompt(true), 1243,
         "fed4f4979f50cfe0aab1474fbef30e4a53325ea6390d6fdf7300a50f7da109c1"},
        {"wand without selection", BYOKPrompts::wandSystemPrompt(false), 995,
         "f79d771e6b371dfff1934b64c4a440d415cdbe1998c45552aa4c18049d4fa124"},
    };
    for (const auto& prompt : cases) {
        SCOPED_TRACE(prompt.name);
        // The size tells how many bytes were gained or lost, which a digest cannot show. An edit
        // that keeps the length is caught by the digest alone.
        EXPECT_EQ(prompt.text.toUtf8().size(), prompt.bytes);
        EXPECT_EQ(sha256(prompt.text), QByteArray(prompt.sha256));
    }
}

TEST(BYOKPrompts, VocabularyEntriesAreInsertedAsStored) {
    const QString prompt =
        BYOKPrompts::dictationSystemPrompt(BYOKDictationMode::myStyle, {QStringLiteral("  Pelm ")});
    // The entry is "  Pelm " with its own blanks, so after the list dash and its space come two
    // more spaces, and one stays before the line break. Trimming the vocabulary is therefore left
    // to whoever supplies it.
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("in this list.\n-   Pelm \n")));
}

TEST(BYOKPrompts, TranslationNamesTheLanguageTwiceAndHintsTheVocabulary) {
    // Without vocabulary the prompt stops at this closing sentence, with no empty hint heading
    // after it.
    const QString plain = BYOKPrompts::translationSystemPrompt(QStringLiteral("Japanese"), {});
    EXPECT_TRUE(
        plain.endsWith(QStringLiteral("Output only the polished Japanese translation, ready to send.")));
    EXPECT_TRUE(plain.contains(QStringLiteral("complete message into Japanese.\n\n")));

    // With vocabulary the same ending is followed by a blank line, the heading and one dashed line
    // per term, the last one also ending in a line break.
    const QString hinted =
        BYOKPrompts::translationSystemPrompt(QStringLiteral("German"), {QStringLiteral("Pelm")});
    EXPECT_TRUE(hinted.endsWith(
        QStringLiteral("ready to send.\n\nSpelling hints for names and product terms (use "
                       "only when the transcript contains a matching reference):\n- Pelm\n")));
}

TEST(BYOKPrompts, UserMessages) {
    // An empty context removes its whole block, label and blank line included.
    EXPECT_EQ(BYOKPrompts::dictationUserPrompt({}, QStringLiteral("hello world")),
              QStringLiteral("Process this text:\nhello world"));
    EXPECT_EQ(BYOKPrompts::dictationUserPrompt(QStringLiteral("Earlier"), QStringLiteral("now")),
              QStringLiteral("Previous context: Earlier\n\nProcess this text:\nnow"));
    // The label depends on the selection: "Command" when there is none, "Instruction" after a text
    // to edit.
    EXPECT_EQ(BYOKPrompts::wandUserPrompt({}, QStringLiteral("write a thank you note")),
              QStringLiteral("Command: write a thank you note"));
    EXPECT_EQ(
        BYOKPrompts::wandUserPrompt(QStringLiteral("Hi team"), QStringLiteral("write a thank you note")),
        QStringLiteral("Text to edit:\nHi team\n\nInstruction: write a thank you note"));
    // Only an empty string counts as no selection. Two spaces are still a text to edit and are
    // passed on unchanged.
    EXPECT_EQ(BYOKPrompts::wandUserPrompt(QStringLiteral("  "), QStringLiteral("x")),
              QStringLiteral("Text to edit:\n  \n\nInstruction: x"));
}

}  // namespace
}  // namespace pelm
