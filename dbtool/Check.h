#pragma once

#include <QString>

#include <functional>
#include <vector>

class Connection;

enum class Severity { Error, Warning };

// Where a problem lies: the questions table as a whole, one question, or the groups.
enum class Area { Questions, Question, Groups };

struct Issue {
    Severity severity = Severity::Error;
    Area area = Area::Questions;
    int question = 0;  // the question's number in the test, from 1 (Area::Question)
    QString heading;   // the question's heading (Area::Question)
    QString text;
};

struct CheckReport {
    std::vector<Issue> issues;
    int questions = 0;
    int groups = 0;
    bool questionsReadable = false;  // the program can read every question

    int Count(Severity severity) const;
    void Add(Severity severity, Area area, const QString& text, int question = 0,
             const QString& heading = {});
};

// Judges a test database by what the program will do with it: reads its layout with the
// program's record cursor and, for every question, stores each option as the student's answer,
// scores, clears and resets it exactly as the program would. The connection must be a private
// copy (WorkingCopy): the check writes to it.
CheckReport CheckQuestions(Connection& copy);
CheckReport CheckGroups(Connection& copy);
CheckReport CheckDatabase(Connection& copy);  // both

// The report in Russian, one problem a line, grouped by question. `where` names a question
// in a heading line (by default "Вопрос N").
QString FormatReport(const CheckReport& report,
                     const std::function<QString(const Issue&)>& where = {});
