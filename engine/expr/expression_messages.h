// Every message text of the expression lexer, parser, type check and
// evaluator, in one place. The parser and the check append the offending
// token and the expression name as each call site says (forms: T = token,
// "'", " in ", name; F = token, "'", " found in ", name; N = name).
#pragma once

namespace vdb::expmsg {

// One message per line, so that each reads (and greps) whole.
// clang-format off

// Lexer.
inline constexpr const char* kMissingCommentEnd = "Missing ending comment slash and asterisk in ";
// A text that ends in an opening quote needs the token and the closing quote from the call site,
// while one that ends in "in " needs only the expression name. The ending of a text thus fixes
// what may be appended, and changing it means changing the call sites too.
inline constexpr const char* kMissingSingleQuote = "Missing single quote after '";
inline constexpr const char* kMissingDoubleQuote = "Missing double quote after '";
inline constexpr const char* kMissingRightBracket = "Missing right bracket after '";

// Parser.
inline constexpr const char* kUnknownSymbol = "Unknown or unexpected symbol '";
inline constexpr const char* kUnknownFunction = "Unknown or unexpected function '";
// Whether an operator or symbol is allowed depends on the kind of expression, so the appended name
// tells the user which kind refused it. With the name "filter expression" the message ends in "are
// not allowed in filter expression".
inline constexpr const char* kExtendedNotAllowed =
    "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in ";
inline constexpr const char* kAggregatesNotAllowed = "Aggregate functions are not allowed in ";
inline constexpr const char* kAllColumnsNotAllowed = "* (all columns) symbol is not allowed in ";
inline constexpr const char* kParametersNotAllowed = "Parameters are not allowed in ";
inline constexpr const char* kSubSelectsNotAllowed = "Sub-select queries are not allowed in ";
inline constexpr const char* kNameAfterDot =
    "Symbol or string expression expected after table correlation name separator '.', instead found '";
inline constexpr const char* kRightParenExpected = "Right parentheses expected, instead found '";
inline constexpr const char* kSecondConcatSymbol =
    "Second concatenation symbol '|' expected after first concatentation symbol, instead found '";
// The AND here separates the two bounds and is not the logical operator: in n BETWEEN 10 AND 11 it
// must come right after the first bound.
inline constexpr const char* kBetweenAnd = "Expected AND operator in BETWEEN operator, instead found '";
inline constexpr const char* kNotBetweenAnd = "Expected AND operator in NOT BETWEEN operator, instead found '";
inline constexpr const char* kInLeftParen = "Expected left parentheses for IN operator, instead found '";
inline constexpr const char* kNotInLeftParen = "Expected left parentheses for NOT IN operator, instead found '";
// The list texts say "after" where the sub-select texts below say "for". That one word is the
// whole difference, so swapped constants are easy to overlook.
inline constexpr const char* kInListRightParen = "Expected right parentheses after IN operator, instead found '";
inline constexpr const char* kNotInListRightParen =
    "Expected right parentheses after NOT IN operator, instead found '";
inline constexpr const char* kInSelectRightParen = "Expected right parentheses for IN operator, instead found '";
inline constexpr const char* kNotInSelectRightParen =
    "Expected right parentheses for NOT IN operator, instead found '";
// Stops before the range itself, so the call site has to supply the bounds.
inline constexpr const char* kCharConstantRange = "Character constants (#) must be within the range of ";
inline constexpr const char* kConstantPrefix = "Constant '";
// Comes after the constant that was appended to kConstantPrefix. Neither text holds the closing
// quote, so it has to be put between them.
inline constexpr const char* kConstantNotNumber = " is not a valid number ";
// The function's name goes between this prefix and the suffix that follows; the spaces around it
// are already in the two texts.
inline constexpr const char* kCurrentParenPrefix = "Right parentheses expected after first ";
inline constexpr const char* kCurrentParenSuffix = " function parentheses, instead found '";
// Takes a keyword and then kKeywordInsteadFound. For ROUND the result reads "Left parentheses
// expected after ROUND keyword, instead found '".
inline constexpr const char* kLeftParenAfter = "Left parentheses expected after ";
inline constexpr const char* kKeywordInsteadFound = " keyword, instead found '";
inline constexpr const char* kRightParenAfter = "Right parentheses expected after ";
// Has no space at either end, so one must be added after whatever precedes it. kCommaInsteadFound
// can follow directly, as it begins with the comma.
inline constexpr const char* kFunctionArgument = "function argument";
inline constexpr const char* kFunctionArguments = "function arguments";
inline constexpr const char* kCommaInsteadFound = ", instead found '";
inline constexpr const char* kCoalesceRightParen =
    "Expected right parentheses after COALESCE expression arguments, instead found '";
inline constexpr const char* kSubstringFrom =
    "FROM keyword expected after first SUBSTRING function argument, instead found '";
inline constexpr const char* kReplaceWith = "WITH keyword expected after first REPLACE function argument, instead found '";
inline constexpr const char* kReplaceIn = "IN keyword expected after second REPLACE function argument, instead found '";
// Serves functions of the form "a IN b": a keyword such as POS or OCCURS goes between this and
// kFunctionArgumentInsteadFound. In REPLACE the IN follows the second argument, so it has a text
// of its own.
inline constexpr const char* kInKeywordAfterFirst = "IN keyword expected after first ";
inline constexpr const char* kFunctionArgumentInsteadFound = " function argument, instead found '";
inline constexpr const char* kCastAs = "AS keyword expected after first CAST function argument, instead found '";
inline constexpr const char* kTrimMode = "LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found '";
// The mode counts as the first argument: in TRIM(BOTH '-' FROM pdfname) the '-' is the second, and
// FROM must follow it.
inline constexpr const char* kTrimFrom = "FROM keyword expected after second TRIM function argument, instead found '";
// The nine parts are written out by hand and match the nine EXTRACT rows of the function table. A
// new part needs a row there and its name here, or the message would leave out a keyword that is
// accepted.
inline constexpr const char* kExtractPart =
    "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword expected after EXTRACT "
    "keyword, instead found '";
inline constexpr const char* kExtractFrom = "FROM keyword expected after second EXTRACT function argument, instead found '";
// THEN and the comma are interchangeable, so IF(n > 5 THEN 'large' ELSE 'small') can also be
// written IF(n > 5, 'large', 'small').
inline constexpr const char* kIfThen = "THEN keyword or comma expected after first IF function argument, instead found '";
inline constexpr const char* kIfElse = "ELSE keyword or comma expected after second IF function argument, instead found '";
inline constexpr const char* kIfNullThen =
    "THEN keyword or comma expected after first IFNULL function argument, instead found '";
inline constexpr const char* kIfNullElse =
    "ELSE keyword or comma expected after second IFNULL function argument, instead found '";
inline constexpr const char* kCommaAfterFirst = "Comma expected after first ";
inline constexpr const char* kArgumentInsteadFound = " argument, instead found '";
inline constexpr const char* kDataTypeArgumentsInsteadFound = " data type arguments, instead found '";
inline constexpr const char* kDataTypeInsteadFound = " data type, instead found '";
inline constexpr const char* kDataTypeExpected = "SQL data type keyword expected, instead found '";
// Not among the language's historic messages: a bound on nesting, so that a
// text of many opening parentheses fails instead of exhausting the stack.
inline constexpr const char* kNestedTooDeeply = "Expression nested too deeply in ";

// Type check.
inline constexpr const char* kTypeMismatchBetween = "Type mismatch between ";
// Follows kTypeMismatchBetween and the operator, as in "Type mismatch between LIKE operator and ",
// after which the other side is named.
inline constexpr const char* kOperatorAnd = " operator and ";
inline constexpr const char* kOperatorAndExpression = " operator and expression ";
inline constexpr const char* kDateTimeExpected = "Date, time, or timestamp expression expected, instead found '";
inline constexpr const char* kInvalidColumn = "Invalid column name '";
inline constexpr const char* kOrCorrelationName = " or table correlation name ";
inline constexpr const char* kSpecifiedIn = " specified in ";
inline constexpr const char* kUpperArgument = "Type mismatch between UPPER function and function argument in ";
inline constexpr const char* kLowerArgument = "Type mismatch between LOWER function and function argument in ";
inline constexpr const char* kLengthArgument = "Type mismatch between LENGTH function and function argument in ";
inline constexpr const char* kSubstringValue = "Expression argument of SUBSTRING function must be a string or memo in ";
inline constexpr const char* kSubstringFromInt = "FROM argument of SUBSTRING function must be an integer value in ";
// Only a wrong type is an error here. Values out of range are left to the evaluation: on the 8
// characters of 'Reef.pdf' both FROM 2 FOR -1 and FROM 99 give NULL.
inline constexpr const char* kSubstringForInt = "FOR argument of SUBSTRING function must be an integer value in ";
inline constexpr const char* kReplaceInText = "IN argument of REPLACE function must be a string or memo in ";
inline constexpr const char* kReplaceSearch = "Type mismatch between REPLACE function and search string argument in ";
inline constexpr const char* kReplaceWithArg = "Type mismatch between REPLACE function and WITH argument in ";
inline constexpr const char* kPosIn = "Type mismatch between POS function and IN argument in ";
inline constexpr const char* kPosSearch = "Type mismatch between POS function and search string argument in ";
inline constexpr const char* kOccursIn = "Type mismatch between OCCURS function and IN argument in ";
inline constexpr const char* kOccursSearch = "Type mismatch between OCCURS function and search string argument in ";
inline constexpr const char* kTrimFromText = "FROM argument of TRIM function must be a string or memo in ";
inline constexpr const char* kTrimCharacter = "Trim character argument of TRIM function must be a single character constant in ";
// A plain time is accepted even for YEAR, which then gives 1899.
inline constexpr const char* kExtractArgument = "FROM argument of EXTRACT function must be a date, time, or timestamp in ";
inline constexpr const char* kAbsArgument =
    "Expression argument of ABS function must be an integer, floating-point, or BCD type in ";
// Narrower than ABS, which also takes integers. ROUND's result copies the type, size and scale of
// this argument, and an integer has no decimal places to round.
inline constexpr const char* kRoundArgument = "Expression argument of ROUND function must be a floating-point or BCD type in ";
inline constexpr const char* kRoundPlaces = "Decimal places argument of ROUND function must be an integer constant in ";
inline constexpr const char* kRoundPlacesRange =
    "Decimal places argument of ROUND function must be an integer constant between 0 and 32 in ";
inline constexpr const char* kIfCondition = "First expression argument of IF function must be a boolean type in ";
// NULL arguments are accepted as long as another one carries a type: COALESCE(NULL, n, 2) passes,
// while NULLs alone would leave nothing to derive the result type from.
inline constexpr const char* kAtLeastOneOfThe = "At least one of the ";
inline constexpr const char* kExpressionWord = " expression ";
inline constexpr const char* kArgumentsIn = "arguments in ";
inline constexpr const char* kMustBeNonNull = " must be a non-NULL value";
inline constexpr const char* kExpressionArgumentsIn = " expression arguments in ";
inline constexpr const char* kAndAsArgumentIn = " and AS argument in ";
// Needs kTypeMismatchBetween and the keyword in front. The keyword is not part of the text because
// TEXTSEARCH and TEXTOCCURS share one check routine.
inline constexpr const char* kSearchTextType = " function and search text function argument in ";
// As the search text is constant, the words split from it can stay with the node and be used again
// for the next row.
inline constexpr const char* kSearchTextConstant = " search text function argument must be a string constant in ";
inline constexpr const char* kColumnValidName = " function column argument must be a valid column name in ";
inline constexpr const char* kColumnType = " function and column function argument in ";
inline constexpr const char* kFunctionAnd = " function and ";
inline constexpr const char* kTableNameArgumentIn = "table name function argument in ";
// Breaks off in mid-sentence for kBeStringConstantIn to complete. The keyword, LASTAUTOINC or
// IDENT_CURRENT, goes in front.
inline constexpr const char* kTableNameArgumentMust = " table name function argument must ";
inline constexpr const char* kBeStringConstantIn = "be a string constant in ";
inline constexpr const char* kScaleInteger = "Scale argument must be an integer in ";
// BCD values count in ten-thousandths, 1.2345 being 12345, so four places are the most they can
// hold.
inline constexpr const char* kScaleRange =
    "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 for the BCD data type ";
inline constexpr const char* kLengthInteger = "Length argument must be an integer in ";
// Stops before the upper limit, so the call site must append that number ahead of the expression
// name.
inline constexpr const char* kLengthRange = "Length argument must be an integer greater than 0 and less than or equal to ";
inline constexpr const char* kFirstBlobInteger = "First BLOB type argument must be an integer in ";
inline constexpr const char* kBlobInteger = "BLOB type argument must be an integer in ";
// The accepted values are spelled out in the text, so a change to the values the check accepts has
// to be repeated here.
inline constexpr const char* kBlobValues = "BLOB type argument must be an integer with a value of 1,2,3,5, or 7 in ";
// Begins with a space and has no subject, so the call site puts in front what was found not to be
// boolean.
inline constexpr const char* kMustBeBoolean = " must be a boolean expression";

// Evaluation. Not among the language's historic messages: a string result
// that would pass the size bound fails instead of exhausting memory.
inline constexpr const char* kValueTooLarge = "String value too large in ";

// clang-format on

}  // namespace vdb::expmsg
