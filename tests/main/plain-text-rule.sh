#!/usr/bin/env bash
# A rule the compiler cannot check: every QLabel and QMessageBox in the windows' code gets its text
# format set explicitly, so that no text from outside (a site's fields, what a server sends) is
# ever taken for rich text because Qt guessed so.
#
#   plain-text-rule.sh FOLDER...
#
# What it checks, by text, line by line (comments ignored):
# 1. A QLabel or QMessageBox (or a class of ours named ...MessageBox) is created into a named
#    variable: "x = new QLabel(", "m_x(new QLabel(" in an initializer list, or "QMessageBox x(".
#    One created inline, e.g. "addRow(new QLabel(text))", cannot get a format and is reported.
# 2. After it is created, and before a variable of that name is created again in the file,
#    "x->setTextFormat(" or "x.setTextFormat(" follows.
# 3. The static QMessageBox helpers (information, question, warning, critical, about), which
#    guess the format, are not used.
# What it cannot see: labels made by other classes (QFormLayout::addRow with a text makes one;
# keep those texts literal), tooltips and window titles (the table test of outside text covers
# those), and whether the format set is the right one.
set -euo pipefail

(($#)) || {
    echo "usage: plain-text-rule.sh FOLDER..." >&2
    exit 2
}

kind='(QLabel|QMessageBox|[A-Za-z_]*MessageBox)'
violations=0

report()
{
    echo "$1: $2" >&2
    violations=$((violations + 1))
}

checkFile()
{
    local file=$1 code
    # Without comments, keeping the line numbers.
    code=$(sed -e 's://.*$::' "$file")

    local lineNo text var rest
    while IFS=: read -r lineNo text; do
        var=""
        if [[ $text =~ ([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*=[[:space:]]*new[[:space:]]+${kind}[[:space:]]*\( ]]; then
            var=${BASH_REMATCH[1]}
        elif [[ $text =~ (^|[:,])[[:space:]]*([A-Za-z_][A-Za-z0-9_]*)\(new[[:space:]]+${kind}[[:space:]]*\( ]]; then
            var=${BASH_REMATCH[2]}
        elif [[ $text =~ (^|[^A-Za-z0-9_:])${kind}[[:space:]]+([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*[\(\{] ]]; then
            var=${BASH_REMATCH[3]}
        fi
        if [[ -z $var ]]; then
            if [[ $text =~ new[[:space:]]+${kind}[[:space:]]*\( ]]; then
                report "$file:$lineNo" "created without a name, so without a text format"
            fi
            continue
        fi
        # The lines after the creation, up to the next creation of the same name.
        rest=$(printf '%s\n' "$code" | tail -n +"$((lineNo + 1))" |
            sed -E "/(\\b${var}[[:space:]]*=[[:space:]]*new[[:space:]]|${kind}[[:space:]]+${var}[[:space:]]*[({])/q")
        if ! grep -Eq "\\b${var}[[:space:]]*(->|\\.)[[:space:]]*setTextFormat[[:space:]]*\\(" <<<"$rest"; then
            report "$file:$lineNo" "$var is shown without an explicit text format"
        fi
    done < <(printf '%s\n' "$code" | grep -nE "(new[[:space:]]+${kind}[[:space:]]*\\(|${kind}[[:space:]]+[A-Za-z_][A-Za-z0-9_]*[[:space:]]*[({])" || true)

    while IFS=: read -r lineNo _; do
        report "$file:$lineNo" "a static QMessageBox helper guesses the text format"
    done < <(printf '%s\n' "$code" |
        grep -nE 'QMessageBox::(information|question|warning|critical|about)[[:space:]]*\(' || true)
}

while IFS= read -r -d '' file; do
    checkFile "$file"
done < <(find "$@" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)

if ((violations)); then
    echo "plain-text rule: $violations places" >&2
    exit 1
fi
echo "plain-text rule: kept"
