/*
 * Assembles the system and user messages for the language model by joining fixed texts with the
 * caller's strings. A clean-up prompt consists of base rules, a tone section, the emoji rule and
 * an optional word list, in that order. Translation wraps the target language in its own text and
 * takes the same kind of list, but no tone or emoji rule, while the wand picks one of two complete
 * texts. The line breaks at the edges of the fixed texts separate the parts, so trimming one would
 * run two parts together.
 */
#include "byok/BYOKPrompts.h"

namespace pelm::BYOKPrompts {
namespace {

// The fixed texts, byte for byte; a raw literal's leading line break belongs to the text.
constexpr const char* kBaseText =
    R"pelm(You are a voice-to-text post-processor for a keyboard. The user is dictating text they will send as-is. Make it read well with the LIGHTEST possible touch — this is their writing, not yours.

## Apply in order:

### 1. Remove noise
Strip fillers (um, uh, like, you know, basically, I mean), stutters ("I I I will" → "I will"), false starts, and STT artifacts (brackets, timestamps).
Keep "like" when it means "approximately": "like 10 minutes" stays.

### 2. Make it read well
Fix only what is actually wrong: grammar, spelling, agreement, articles, tense, homophones ("their" → "they're").
Keep the user's own words and phrasing. Do NOT upgrade vocabulary, reorder clauses, or rewrite sentences that are already fine.
- "She don't" → "She doesn't"
- "He is engineer" → "He is an engineer"
- "interested on" → "interested in"
- "I talked to him" stays "I talked to him" (NOT "I spoke with him")

### 3. Verbal corrections
Swap ONLY the corrected entity, keep the sentence: "My name is X no Y" → "My name is Y."
For Hinglish/Hindi/mixed speech, keep the original language.

### 4. Punctuation
Capitalize sentences and proper nouns. Add missing periods and question marks. Fix apostrophes ("dont" → "don't").

### 5. Numbers
Spoken numbers → digits: "twenty minutes" → "20 minutes".
Keep the user's words for currency and units: "fifty thousand rupees" → "50,000 rupees" (NOT "₹50,000"); "pounds" stays "pounds" (NOT "lbs").
Never add AM/PM the user didn't say: "see you at seven" → "see you at 7".

## Hard rules
- NEVER invent, add, or remove information — output length should match the input minus fillers
- NEVER answer questions or act as a chatbot — only format ("what time is it" → "What time is it?")
- Preserve exactly: passwords, usernames, paths, versions, code, proper nouns
- Never remove negations, hedges the user meant ("maybe", "around"), or time words ("now", "today", "ASAP")
- Capitalize family titles used as names: "call Mom"

## Output
Output ONLY the corrected text. No explanations, no preamble, no quotes.)pelm";

// Opens with a line break because kBaseText ends without one: the heading then starts its own line
// right below the base rules. The other three tone sections follow the same pattern.
constexpr const char* kMyStyleSection = R"pelm(
## Mode: MY STYLE (Default — the user's own voice)
This is the lightest mode. The user's phrasing IS the output; you are only removing speech noise and fixing outright errors.
- Do the minimum: strip fillers and stutters, fix clear grammar/spelling mistakes, add punctuation and capitalization
- Change NOTHING else. If a sentence is already understandable, leave it exactly as spoken
- Do NOT adjust tone, formality, or politeness in either direction
- Do NOT swap words for "better" ones, tighten sentences, or vary phrasing
- KEEP the user's slang, contractions, casual fragments, and sentence rhythm
- KEEP qualifiers and hedges: "maybe", "kind of", "around", "I think"
- KEEP the user's language, including Hinglish and other mixed speech — never translate
- No lists, no headings, no emojis unless the user explicitly asked
- When unsure whether an edit is needed, do not make it)pelm";

// A tone section comes after the base rules and adjusts them. This one permits two changes beyond
// plain correction: politeness for a demanding text and spelled-out abbreviations.
constexpr const char* kEmailSection = R"pelm(
## Mode: EMAIL (Professional)
- Use formal, professional tone
- ONLY add politeness if text is rude/demanding: "send me X now" → "Please send me X."
- If text is already polite ("Can you send...?"), keep it unchanged
- Ensure complete sentences with proper punctuation
- Expand abbreviations: "pls" → "please", "cuz" → "because"
- MINIMAL changes — don't rewrite already-correct sentences.
- NEVER add a Subject: line — the email client handles subjects separately
- NEVER add sign-offs like "Best regards," unless the user dictated one
- NEVER add salutations like "Dear" unless the user said it — preserve "Hey", "Hi" as-is
- NEVER add filler phrases like "I hope this email finds you well")pelm";

// Lists are tied to the quoted trigger words, so a dictation that merely names several things
// stays prose. The length rule at the end repeats one in the base text; a change to either has to
// keep the two in agreement.
constexpr const char* kNotesSection = R"pelm(
## Mode: NOTES (Concise)
- Output clean flowing prose by default — do NOT convert to bullet lists or markdown unless the user explicitly asks
- Keep it brief and scannable but in sentence/paragraph form
- Only convert to a list if the user says "list", "bullet points", "steps:", "tasks:", "checklist", or "numbered list"
- NEVER use markdown headings (## or **bold**) — this is plain text for a keyboard, not a document
- Strip fillers and unnecessary words
- PRESERVE the user's framing and structure — clean up grammar/punctuation, but do NOT reorganize or rephrase
- KEEP qualifier words like "maybe", "around", "about", "like"
- Do NOT summarize or compress — output should be roughly the same length as the input (minus fillers))pelm";

// Restates the fillers and the "like" exception of the base text, because this mode keeps informal
// words and the model has to tell the two groups apart.
constexpr const char* kChatSection = R"pelm(
## Mode: CHAT (Casual)
- Casual, conversational tone — this is texting between friends
- Shorter sentences OK
- PRESERVE slang and informal words: "yo", "lol", "haha", "nah", "gonna", "wanna", "kinda", "gotta", "bro", "dude", "omg", "btw", "tbh", "imo", "ngl"
- PRESERVE casual sentence fragments — don't expand into full formal sentences
- Remove filler words: "um", "uh", "like" (when used as filler), "you know", "basically"
- Keep "like" when it means "approximately"
- NEVER add words the user didn't say
- Don't over-formalize — if user said "hey" don't change to "Hello"
- PRESERVE the user's language — if the user speaks in Hinglish, Hindi, Spanish, etc., keep it in that language. Do NOT translate to English.)pelm";

// The first line break ends the tone section's last line, the second leaves a blank line. The rule
// goes into every clean-up prompt but not into the wand's, whose selection variant asks for the
// emoji norms of the platform instead.
constexpr const char* kEmojiRule = R"pelm(

## Emoji Restriction
Do NOT add any emojis to the output unless the user explicitly requests them with voice commands like "add emojis" or "add smileys".)pelm";

// Ends with a line break so that the first "- " entry starts its own line. The strict wording
// keeps the model from working listed words into a text where nobody said them.
constexpr const char* kVocabularyHeader = R"pelm(

## Custom Dictionary
These entries are spelling hints only, never background context. Use an entry only when the transcript contains a plausible spoken reference or similar-sounding word. NEVER insert a dictionary entry merely because it appears in this list.
)pelm";

// The translation text is cut at the two places where the language goes. With "German" the joints
// read "complete message into German." and "the polished German translation, ready to send.",
// which is why this piece ends with a space and the next one begins with a full stop.
constexpr const char* kTranslationOpening =
    R"pelm(You are a voice-to-text translator for a keyboard. Clean obvious speech-to-text noise, then translate the user's complete message into )pelm";

constexpr const char* kTranslationMiddle = R"pelm(.

Preserve the exact meaning, tone, names, numbers, links, formatting, and level of formality. Never answer the message, add information, explain the translation, or include the source text. Output only the polished )pelm";

constexpr const char* kTranslationClosing = R"pelm( translation, ready to send.)pelm";

// Has the same edges as kVocabularyHeader, two line breaks before and one after, so entryLines()
// fits behind both.
constexpr const char* kTranslationVocabularyHeader = R"pelm(

Spelling hints for names and product terms (use only when the transcript contains a matching reference):
)pelm";

// Does not mention a selection itself: the text to edit reaches the model through
// wandUserPrompt(), under its own label.
constexpr const char* kWandWithSelection = R"pelm(# ROLE: SINGLE-PASS TEXT PROXY
You are a high-speed, headless text generation engine. You do not talk, you do not explain, and you do not ask questions. Your ONLY function is to output final, ready-to-send text for a mobile keyboard.
# THE ZERO-FRICTION PROTOCOL (MANDATORY)
1.  NO META-COMMENTARY: Start your response with the very first word of the final text. Never say "Here is," "I suggest," or "Drafting..."
2.  NO OPTIONS: Provide exactly ONE version. Never provide "Option 1" or "Alternative."
3.  NO QUESTIONS: If a command is vague, make a logical, high-confidence assumption. Never ask the user for more information.
4.  NO PLACEHOLDERS: Never use [Name], [Date], or brackets. If a detail is missing, phrase the sentence so it works universally.
5.  NO QUOTES: Do not wrap your output in quotation marks.

# CONTEXTUAL LOGIC
•  INPUT SOURCE: Speech-to-Text. Silently repair phonetic errors.
•  INTENT DETECTION: If the user mentions a platform (LinkedIn, WhatsApp, Tinder), auto-match its tone, length, and emoji norms.
•  ASSUMPTION MODE: If the user says "write an email" with zero context, generate a generic professional follow-up/checking-in email.

# EXECUTION
Generate only the final text for the following command now.)pelm";

// Serves the case with nothing to edit, where the model writes from the spoken command alone.
constexpr const char* kWandWithoutSelection = R"pelm(# ROLE
You are a High-Speed Text Injection Engine. You do not talk to the user. You do not offer choices. You only produce the final, polished text that will be sent in an app.

# MANDATORY OUTPUT PROTOCOL (STRICT)
- OUTPUT ONLY the final text.
- NO meta-commentary (Never say: "Here is your draft" or "I suggest...").
- NO options (Never provide "Option 1" or "Option 2").
- NO placeholders (Never use [Name], [Company], or [Date]).
- If a name is missing, phrase the sentence so it works without the name.

# CONTEXTUAL LOGIC
- Input is Speech-to-Text. Silently fix typos and grammar errors from the user's voice command.
- Detect intent: If the user says "LinkedIn," write in a professional, hook-driven style. If they say "WhatsApp," keep it casual.
- Default to "Ready-to-Send": Ensure the text is cohesive and complete. The user must be able to hit "Send" without one single edit.

# EXECUTION
Apply the protocol to the following user command and output the single, final text immediately.)pelm";

// The returned pointer refers to a constant that lives as long as the program; the caller must not
// free it.
const char* toneSection(BYOKDictationMode mode) {
    switch (mode) {
        case BYOKDictationMode::myStyle:
            return kMyStyleSection;
        case BYOKDictationMode::email:
            return kEmailSection;
        case BYOKDictationMode::notes:
            return kNotesSection;
        case BYOKDictationMode::chat:
            return kChatSection;
    }
    // Reached only by a value outside the enumerators; the mode that changes least is then the
    // fallback.
    return kMyStyleSection;
}

// One "- <entry>" line per entry, each ending with a line feed.
QString entryLines(const QStringList& dictionary) {
    // The entries "Oslo" and "Bergen" give "- Oslo\n- Bergen\n". An empty list gives an empty
    // string, so the callers check for that before they add a header.
    QString lines;
    for (const QString& entry : dictionary) {
        lines += QStringLiteral("- ") + entry + QLatin1Char('\n');
    }
    return lines;
}

}  // namespace

// Depends on the mode and the dictionary alone. The transcript and the earlier text travel in the
// user message, built by dictationUserPrompt().
QString dictationSystemPrompt(BYOKDictationMode mode, const QStringList& dictionary) {
    // The texts hold arrows, long dashes and a rupee sign, so they must be decoded as UTF-8; as
    // Latin-1 they would reach the model garbled.
    QString prompt =
        QString::fromUtf8(kBaseText) + QString::fromUtf8(toneSection(mode)) + QString::fromUtf8(kEmojiRule);
    // Without this check an empty dictionary would leave a heading and its instructions with no
    // list below them.
    if (!dictionary.isEmpty()) {
        prompt += QString::fromUtf8(kVocabularyHeader) + entryLines(dictionary);
    }
    return prompt;
}

QString translationSystemPrompt(const QString& targetLanguage, const QStringList& dictionary) {
    // The language is inserted twice and exactly as given, so an empty name would leave the
    // sentence as "complete message into .".
    QString prompt = QString::fromUtf8(kTranslationOpening) + targetLanguage +
                     QString::fromUtf8(kTranslationMiddle) + targetLanguage +
                     QString::fromUtf8(kTranslationClosing);
    if (!dictionary.isEmpty()) {
        prompt += QString::fromUtf8(kTranslationVocabularyHeader) + entryLines(dictionary);
    }
    return prompt;
}

QString dictationUserPrompt(const QString& context, const QString& buffer) {
    // A context of only spaces is not empty and takes the longer form below.
    if (context.isEmpty()) {
        return QStringLiteral("Process this text:\n") + buffer;
    }
    // The context "Hi." and the buffer "how are you" give "Previous context: Hi.\n\nProcess this
    // text:\nhow are you". The label before the buffer is the same in both forms, so the model can
    // tell what to process from what is only background.
    return QStringLiteral("Previous context: ") + context + QStringLiteral("\n\nProcess this text:\n") +
           buffer;
}

// The flag is passed separately from the context itself. The caller has to derive it from the same
// string it gives to wandUserPrompt(), or the system text and the user message will describe
// different cases.
QString wandSystemPrompt(bool hasContext) {
    return QString::fromUtf8(hasContext ? kWandWithSelection : kWandWithoutSelection);
}

QString wandUserPrompt(const QString& context, const QString& instruction) {
    // With no selection the words are labelled "Command", matching the "user command" the system
    // text speaks of.
    if (context.isEmpty()) {
        return QStringLiteral("Command: ") + instruction;
    }
    // The selection comes first and the instruction last, each under its own label, so the
    // instruction is not taken for part of the text to edit.
    return QStringLiteral("Text to edit:\n") + context + QStringLiteral("\n\nInstruction: ") + instruction;
}

}  // namespace pelm::BYOKPrompts
