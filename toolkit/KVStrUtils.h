// Small text routines shared by the toolkit and the components.
#pragma once

#include <QString>

// True when the text holds a character that needs quoting in an SQL name:
// a control character (0-31), blank, DEL, or one of  " ` @ ! # % & ' ( ) * + , - . / : ; < = > ? [ \ ] ^ { | } ~
// Letters, digits, "$", "_" and characters above 127 do not count.
bool ContainsCharOfSet(const QString& text);

// Every occurrence of `pattern` replaced, left to right, without rescanning
// replaced text. With `ignoreCase` the search ignores case while the kept text
// keeps its own. An empty pattern changes nothing.
void ReplaceAll(const QString& text, const QString& pattern, const QString& replacement, QString& result,
                bool ignoreCase);
QString ReplaceAll(const QString& text, const QString& pattern, const QString& replacement, bool ignoreCase);
