-- The test database: the questions of the test and the list of study groups.
-- Text columns declare their length in characters; a longer text is cut when it is written.

-- One row per question, in the order of the test. Positions count from 0:
-- 0 key, 1 heading, 2 question, 3-6 the four options, 7 the correct option's text,
-- 8 the student's answer, 9 the score (null, 0 or 1).
CREATE TABLE "Main" (
    "Код"              INTEGER PRIMARY KEY,
    "Заголовок"        VARCHAR(100),
    "Вопрос"           VARCHAR(255),
    "Вариант_1"        VARCHAR(255),
    "Вариант_2"        VARCHAR(255),
    "Вариант_3"        VARCHAR(255),
    "Вариант_4"        VARCHAR(255),
    "Правильный_ответ" VARCHAR(255),
    "Ответ_учащегося"  VARCHAR(255),
    "Балл"             INTEGER
);

-- One row per study group; the group list finds a group by its name.
CREATE TABLE "Gruppa" (
    "Код"    INTEGER PRIMARY KEY AUTOINCREMENT,
    "Группа" VARCHAR(50) UNIQUE
);
