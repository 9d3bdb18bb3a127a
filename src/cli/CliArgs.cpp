/*
 * Turns the words after a command into flags, option values and operands, checked against the
 * command's option table, and reads the whole numbers and track lists that option values carry.
 * ParseCliArgs looks each option name up with FindOption, and ParseTrackList reads each number
 * through ParseCliInt, so both follow its rule of digits only and nine characters at most. Every
 * failure returns an empty optional and writes its reason through the error pointer, so that
 * pointer must not be null.
 */
#include "cli/CliArgs.h"

#include <algorithm>

namespace {

// Searches the list in order for an exact name match, so the first entry with that name wins;
// nullptr means the command has no such option.
const TCliOption* FindOption(const std::vector<TCliOption>& options, const QString& name) {
    for (const TCliOption& option : options)
        if (name == QLatin1String(option.Name))
            return &option;
    return nullptr;
}

} // namespace

std::optional<TCliArgs> ParseCliArgs(const QStringList& args,
                                     const std::vector<TCliOption>& options, QString* error) {
    TCliArgs result;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // A lone "-" stays an operand, and so does every word after "--". A file named "-x" can
        // therefore be passed as "-- -x".
        if (optionsEnded || !arg.startsWith(u'-') || arg == QStringLiteral("-")) {
            result.Operands << arg;
            continue;
        }
        if (arg == QStringLiteral("--")) {
            optionsEnded = true;
            continue;
        }
        QString name;
        std::optional<QString> inlineValue;
        // Only -h and -q have short forms, and any other single-dash word is an error. They
        // resolve to help and quiet, so those names must still be in the option table.
        if (arg == QStringLiteral("-h")) {
            name = QStringLiteral("help");
        } else if (arg == QStringLiteral("-q")) {
            name = QStringLiteral("quiet");
        } else if (arg.startsWith(QStringLiteral("--"))) {
            name = arg.mid(2);
            // The split is at the first '=', so "--title=a=b" gives name title and value "a=b".
            // "--=x" leaves an empty name, which no option matches.
            if (const qsizetype eq = name.indexOf(u'='); eq >= 0) {
                inlineValue = name.mid(eq + 1);
                name.truncate(eq);
            }
        } else {
            *error = QStringLiteral("unknown option '%1'").arg(arg);
            return std::nullopt;
        }
        const TCliOption* option = FindOption(options, name);
        if (!option) {
            *error = QStringLiteral("unknown option '--%1'").arg(name);
            return std::nullopt;
        }
        if (!option->TakesValue) {
            if (inlineValue) {
                *error = QStringLiteral("option '--%1' takes no value").arg(name);
                return std::nullopt;
            }
            result.Flags.insert(name);
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("option '--%1' needs a value").arg(name);
                return std::nullopt;
            }
            // The next word is taken whatever it looks like, so "--output -x" sets output to "-x".
            inlineValue = args[++i];
        }
        // QMap::insert replaces an existing key, so a repeated option keeps its last value.
        result.Values.insert(name, *inlineValue);
    }
    return result;
}

std::optional<int> ParseCliInt(const QString& text, int min, int max) {
    // Nine digits at most keep toInt inside int range, since the largest is 999999999. Leading
    // zeros pass, so "007" gives 7.
    if (text.isEmpty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const int value = text.toInt();
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

std::optional<std::vector<int>> ParseTrackList(const QString& text, int min, int max,
                                               QString* error) {
    std::vector<int> result;
    // Only the first occurrence of each number is kept, so "3-5,4" gives 3, 4, 5.
    auto add = [&result](int n) {
        if (std::find(result.begin(), result.end(), n) == result.end())
            result.push_back(n);
    };
    const QStringList parts = text.split(u',');
    for (const QString& part : parts) {
        const QStringList ends = part.split(u'-');
        // An empty part comes from empty text, "1,,3" or a trailing comma. "1-2-3" fails here
        // because it has three ends.
        if (ends.size() > 2 || part.isEmpty()) {
            *error = QStringLiteral("'%1' is not a track list (e.g. 1,3-5)").arg(text);
            return std::nullopt;
        }
        // The range 0 to 999 is only the syntax check; the disc's own range is tested per number
        // below. For example, "1-30" on a disc with tracks 1 to 12 fails, naming track 13.
        const std::optional<int> first = ParseCliInt(ends[0].trimmed(), 0, 999);
        const std::optional<int> last =
            ends.size() == 2 ? ParseCliInt(ends[1].trimmed(), 0, 999) : first;
        // A reversed range such as "5-3" is refused rather than read backwards.
        if (!first || !last || *last < *first) {
            *error = QStringLiteral("'%1' is not a track list (e.g. 1,3-5)").arg(text);
            return std::nullopt;
        }
        for (int n = *first; n <= *last; ++n) {
            if (n < min || n > max) {
                *error = QStringLiteral("there is no track %1 on the disc (tracks %2-%3)")
                             .arg(n)
                             .arg(min)
                             .arg(max);
                return std::nullopt;
            }
            add(n);
        }
    }
    return result;
}
