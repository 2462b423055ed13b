/*
 * Parses a blank-separated list of script words into a LinkScript, left to right. Each name is
 * looked up in kScriptWords and its value checked by convert() against the row's range. Fields of
 * words not named keep what the script already held. The first unknown, repeated or malformed word
 * stops the parse with a message, and a text of blanks alone is refused.
 */
#include "sim/kivsim/LinkScriptWords.h"

#include <algorithm>
#include <set>

#include "sim/kivsim/EntryValue.h"
#include "sim/kivsim/TerminalKeys.h"

namespace kivsim::termdesc {

bool readLinkScript(std::string_view text, sim::sio::LinkScript& script, std::string& why) {
    // Keyed by the word itself, so "word=1 word=2" is a repeat even though the texts differ.
    std::set<ScriptWord> seen;
    size_t at = 0;
    for (;;) {
        const size_t begin = text.find_first_not_of(kBlanks, at);
        if (begin == std::string_view::npos) break;
        // When no blank follows, find_first_of gives npos and min caps the end at the text's size.
        const size_t end = std::min(text.find_first_of(kBlanks, begin), text.size());
        const std::string_view word = text.substr(begin, end - begin);
        at = end;
        const size_t equals = word.find('=');
        // Without "=" the count is npos and the whole word is the name; "word=5" splits into
        // "word" and "5".
        const std::string_view wordName = word.substr(0, equals);
        const KeyRow<ScriptWord>* row = findRow(kScriptWords, wordName);
        if (row == nullptr) {
            why = quoted(word) + " is not a script word; they are";
            // Lists every known word, with "=N" after those that take a number.
            for (const auto& r : kScriptWords)
                why += " " + std::string(r.name) + (r.type == ValueType::Number ? "=N" : "");
            return false;
        }
        // Checked before the value, so a repeat is reported even when its value is also wrong.
        if (!seen.insert(row->key).second) {
            why = quoted(wordName) + " given twice";
            return false;
        }
        EntryValue v;
        if (row->type == ValueType::Boolean) {
            // Any "=", even with nothing after it, is refused for a flag.
            if (equals != std::string_view::npos) {
                why = quoted(word) + ": " + std::string(wordName) + " takes no value";
                return false;
            }
        } else if (equals == std::string_view::npos) {
            why = quoted(word) + " needs a value: " + std::string(wordName) + "=N";
            return false;
        } else if (std::string inner;
                   !convert(row->type, row->min, row->max, {}, word.substr(equals + 1), v, inner)) {
            why = std::string(wordName) + ": " + inner;
            return false;
        }
        // Each word is stored as soon as it is read, so on a later failure the script already
        // holds the earlier words.
        switch (row->key) {
            case ScriptWord::Silent:
                script.silent = true;
                break;
            case ScriptWord::DmAtStart:
                script.dmAtStart = true;
                break;
            case ScriptWord::AckDelayMs:
                script.ackDelayMs = v.number;
                break;
            case ScriptWord::LoseHostFrames:
                script.loseHostFrames = v.number;
                break;
            case ScriptWord::LoseAnswers:
                script.loseAnswers = v.number;
                break;
            case ScriptWord::DuplicateAnswers:
                script.duplicateAnswers = v.number;
                break;
            case ScriptWord::CorruptHostFrames:
                script.corruptHostFrames = v.number;
                break;
            case ScriptWord::ResendMs:
                script.resendMs = v.number;
                break;
        }
    }
    if (seen.empty()) {
        why = "names no script word";
        return false;
    }
    return true;
}

}  // namespace kivsim::termdesc
