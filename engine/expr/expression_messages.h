// Every message text of the expression lexer, parser, type check and
// evaluator, in one place. The parser and the check append the offending
// token and the expression name as each call site says (forms: T = token,
// "'", " in ", name; F = token, "'", " found in ", name; N = name).
#pragma once

namespace vdb::expmsg {

// One message per line, so that each reads (and greps) whole.
// clang-format off

// Lexer.
inline constexpr const char* MissingCommentEnd = "Missing ending comment slash and asterisk in ";
// Ends with an opening quote, so the call site must append the token, the closing quote, " in "
// and the expression name. A text ending in " in " takes the name alone. The trailing space or
// quote is part of the contract: drop it and the appended part runs into the message.
inline constexpr const char* MissingSingleQuote = "Missing single quote after '";
inline constexpr const char* MissingDoubleQuote = "Missing double quote after '";
inline constexpr const char* MissingRightBracket = "Missing right bracket after '";

// Parser.
inline constexpr const char* UnknownSymbol = "Unknown or unexpected symbol '";
inline constexpr const char* UnknownFunction = "Unknown or unexpected function '";
// Ends in " in ", so only the expression name follows. The operators are spelled out by hand; keep
// the list in step with what the parser refuses under this setting.
inline constexpr const char* ExtendedNotAllowed =
    "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in ";
inline constexpr const char* AggregatesNotAllowed = "Aggregate functions are not allowed in ";
inline constexpr const char* AllColumnsNotAllowed = "* (all columns) symbol is not allowed in ";
inline constexpr const char* ParametersNotAllowed = "Parameters are not allowed in ";
inline constexpr const char* SubSelectsNotAllowed = "Sub-select queries are not allowed in ";
inline constexpr const char* NameAfterDot =
    "Symbol or string expression expected after table correlation name separator '.', instead found '";
inline constexpr const char* RightParenExpected = "Right parentheses expected, instead found '";
// For a lone | followed by something else: in a | b the token reported is b, since || is the
// operator.
inline constexpr const char* SecondConcatSymbol =
    "Second concatenation symbol '|' expected after first concatentation symbol, instead found '";
inline constexpr const char* BetweenAnd = "Expected AND operator in BETWEEN operator, instead found '";
// The negated operators have their own texts, so the message names the operator as the user wrote
// it.
inline constexpr const char* NotBetweenAnd = "Expected AND operator in NOT BETWEEN operator, instead found '";
inline constexpr const char* InLeftParen = "Expected left parentheses for IN operator, instead found '";
inline constexpr const char* NotInLeftParen = "Expected left parentheses for NOT IN operator, instead found '";
// The list form says "after IN operator" and the sub-select form below says "for IN operator".
// That one word is all that tells the two cases apart, so merging them loses the distinction.
inline constexpr const char* InListRightParen = "Expected right parentheses after IN operator, instead found '";
inline constexpr const char* NotInListRightParen =
    "Expected right parentheses after NOT IN operator, instead found '";
inline constexpr const char* InSelectRightParen = "Expected right parentheses for IN operator, instead found '";
inline constexpr const char* NotInSelectRightParen =
    "Expected right parentheses for NOT IN operator, instead found '";
// Stops before the limits: the call site has to append the permitted range before anything else.
inline constexpr const char* CharConstantRange = "Character constants (#) must be within the range of ";
// Opens a quote that neither this text nor ConstantNotNumber closes, so the closing quote has to
// come with the constant placed between them.
inline constexpr const char* ConstantPrefix = "Constant '";
inline constexpr const char* ConstantNotNumber = " is not a valid number ";
// Goes before a function name, with CurrentParenSuffix after it. These are plain char pointers, so
// two of them cannot be joined with + unless one side is already a std::string.
inline constexpr const char* CurrentParenPrefix = "Right parentheses expected after first ";
inline constexpr const char* CurrentParenSuffix = " function parentheses, instead found '";
// A keyword and KeywordInsteadFound follow; with CAST it reads "Left parentheses expected after
// CAST keyword, instead found '", and then the token.
inline constexpr const char* LeftParenAfter = "Left parentheses expected after ";
inline constexpr const char* KeywordInsteadFound = " keyword, instead found '";
inline constexpr const char* RightParenAfter = "Right parentheses expected after ";
// Singular and plural are separate, so that a message can agree with the number of arguments the
// function takes. Neither has outer spaces; the neighbouring pieces must supply them.
inline constexpr const char* FunctionArgument = "function argument";
inline constexpr const char* FunctionArguments = "function arguments";
// The comma is punctuation that continues a sentence, not a missing symbol; CommaAfterFirst is the
// text that asks for a comma.
inline constexpr const char* CommaInsteadFound = ", instead found '";
inline constexpr const char* CoalesceRightParen =
    "Expected right parentheses after COALESCE expression arguments, instead found '";
inline constexpr const char* SubstringFrom =
    "FROM keyword expected after first SUBSTRING function argument, instead found '";
inline constexpr const char* ReplaceWith = "WITH keyword expected after first REPLACE function argument, instead found '";
inline constexpr const char* ReplaceIn = "IN keyword expected after second REPLACE function argument, instead found '";
// Shared by functions of the form F(x IN y): with POS and the next fragment it reads "IN keyword
// expected after first POS function argument, instead found '".
inline constexpr const char* InKeywordAfterFirst = "IN keyword expected after first ";
inline constexpr const char* FunctionArgumentInsteadFound = " function argument, instead found '";
inline constexpr const char* CastAs = "AS keyword expected after first CAST function argument, instead found '";
inline constexpr const char* TrimMode = "LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found '";
// Counts the LEADING, TRAILING or BOTH keyword as the first argument: in TRIM(BOTH '-' FROM x) the
// second is '-'.
inline constexpr const char* TrimFrom = "FROM keyword expected after second TRIM function argument, instead found '";
// Names the nine parts by hand; a part added to EXTRACT has to be added here as well.
inline constexpr const char* ExtractPart =
    "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword expected after EXTRACT "
    "keyword, instead found '";
inline constexpr const char* ExtractFrom = "FROM keyword expected after second EXTRACT function argument, instead found '";
// Mentions both separators because IF(c THEN a ELSE b) may also be written IF(c, a, b).
inline constexpr const char* IfThen = "THEN keyword or comma expected after first IF function argument, instead found '";
inline constexpr const char* IfElse = "ELSE keyword or comma expected after second IF function argument, instead found '";
inline constexpr const char* IfNullThen =
    "THEN keyword or comma expected after first IFNULL function argument, instead found '";
inline constexpr const char* IfNullElse =
    "ELSE keyword or comma expected after second IFNULL function argument, instead found '";
// A name and ArgumentInsteadFound complete it. That ending lacks the word "function", unlike
// FunctionArgumentInsteadFound, so the two endings are not interchangeable.
inline constexpr const char* CommaAfterFirst = "Comma expected after first ";
inline constexpr const char* ArgumentInsteadFound = " argument, instead found '";
inline constexpr const char* DataTypeArgumentsInsteadFound = " data type arguments, instead found '";
inline constexpr const char* DataTypeInsteadFound = " data type, instead found '";
inline constexpr const char* DataTypeExpected = "SQL data type keyword expected, instead found '";
// Not among the language's historic messages: a bound on nesting, so that a
// text of many opening parentheses fails instead of exhausting the stack.
inline constexpr const char* NestedTooDeeply = "Expression nested too deeply in ";

// Type check.
inline constexpr const char* TypeMismatchBetween = "Type mismatch between ";
// Follows TypeMismatchBetween and an operator: "Type mismatch between LIKE operator and ". What
// comes next must name the other side; OperatorAndExpression already includes the word
// "expression".
inline constexpr const char* OperatorAnd = " operator and ";
inline constexpr const char* OperatorAndExpression = " operator and expression ";
inline constexpr const char* DateTimeExpected = "Date, time, or timestamp expression expected, instead found '";
inline constexpr const char* InvalidColumn = "Invalid column name '";
inline constexpr const char* OrCorrelationName = " or table correlation name ";
inline constexpr const char* SpecifiedIn = " specified in ";
// A complete sentence up to the expression name, with the function's name fixed in the text; no
// token is quoted.
inline constexpr const char* UpperArgument = "Type mismatch between UPPER function and function argument in ";
inline constexpr const char* LowerArgument = "Type mismatch between LOWER function and function argument in ";
inline constexpr const char* LengthArgument = "Type mismatch between LENGTH function and function argument in ";
inline constexpr const char* SubstringValue = "Expression argument of SUBSTRING function must be a string or memo in ";
inline constexpr const char* SubstringFromInt = "FROM argument of SUBSTRING function must be an integer value in ";
inline constexpr const char* SubstringForInt = "FOR argument of SUBSTRING function must be an integer value in ";
inline constexpr const char* ReplaceInText = "IN argument of REPLACE function must be a string or memo in ";
inline constexpr const char* ReplaceSearch = "Type mismatch between REPLACE function and search string argument in ";
inline constexpr const char* ReplaceWithArg = "Type mismatch between REPLACE function and WITH argument in ";
inline constexpr const char* PosIn = "Type mismatch between POS function and IN argument in ";
inline constexpr const char* PosSearch = "Type mismatch between POS function and search string argument in ";
inline constexpr const char* OccursIn = "Type mismatch between OCCURS function and IN argument in ";
inline constexpr const char* OccursSearch = "Type mismatch between OCCURS function and search string argument in ";
inline constexpr const char* TrimFromText = "FROM argument of TRIM function must be a string or memo in ";
// "Single character constant" sets two conditions: '-' meets both, '--' is too long, and a column
// is not a constant.
inline constexpr const char* TrimCharacter = "Trim character argument of TRIM function must be a single character constant in ";
inline constexpr const char* ExtractArgument = "FROM argument of EXTRACT function must be a date, time, or timestamp in ";
inline constexpr const char* AbsArgument =
    "Expression argument of ABS function must be an integer, floating-point, or BCD type in ";
inline constexpr const char* RoundArgument = "Expression argument of ROUND function must be a floating-point or BCD type in ";
inline constexpr const char* RoundPlaces = "Decimal places argument of ROUND function must be an integer constant in ";
// The limits 0 and 32 are inclusive and written into the text, so a change to the check's range
// must be made here too. RoundPlaces is the text without a range, for an argument that is not an
// integer constant.
inline constexpr const char* RoundPlacesRange =
    "Decimal places argument of ROUND function must be an integer constant between 0 and 32 in ";
inline constexpr const char* IfCondition = "First expression argument of IF function must be a boolean type in ";
// Begins a sentence that holds the expression name in its middle: with COALESCE,
// ExpressionArgumentsIn, the name and MustBeNonNull it reads "At least one of the COALESCE
// expression arguments in filter expression must be a non-NULL value".
inline constexpr const char* AtLeastOneOfThe = "At least one of the ";
inline constexpr const char* ExpressionWord = " expression ";
// Joined to ExpressionWord it gives exactly the text of ExpressionArgumentsIn; reword one and the
// other must follow.
inline constexpr const char* ArgumentsIn = "arguments in ";
inline constexpr const char* MustBeNonNull = " must be a non-NULL value";
inline constexpr const char* ExpressionArgumentsIn = " expression arguments in ";
inline constexpr const char* AndAsArgumentIn = " and AS argument in ";
inline constexpr const char* SearchTextType = " function and search text function argument in ";
// The search text has to be a constant because the evaluator splits it once per filter and reuses
// the split for later records.
inline constexpr const char* SearchTextConstant = " search text function argument must be a string constant in ";
inline constexpr const char* ColumnValidName = " function column argument must be a valid column name in ";
inline constexpr const char* ColumnType = " function and column function argument in ";
inline constexpr const char* FunctionAnd = " function and ";
inline constexpr const char* TableNameArgumentIn = "table name function argument in ";
// Continued by BeStringConstantIn; the space after "must" separates the two, as the second starts
// without one.
inline constexpr const char* TableNameArgumentMust = " table name function argument must ";
inline constexpr const char* BeStringConstantIn = "be a string constant in ";
inline constexpr const char* ScaleInteger = "Scale argument must be an integer in ";
// The inclusive range 0 to 4 fits BCD values held in units of 1/10000. The text ends after "type
// ", without " in ", so the call site has to supply that before a name.
inline constexpr const char* ScaleRange =
    "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 for the BCD data type ";
inline constexpr const char* LengthInteger = "Length argument must be an integer in ";
// Ends before the upper limit, which the call site appends as a number; only the lower limit is
// fixed here.
inline constexpr const char* LengthRange = "Length argument must be an integer greater than 0 and less than or equal to ";
inline constexpr const char* FirstBlobInteger = "First BLOB type argument must be an integer in ";
inline constexpr const char* BlobInteger = "BLOB type argument must be an integer in ";
// The allowed values are a set, not a range: 4 and 6 lie between them but are not listed.
inline constexpr const char* BlobValues = "BLOB type argument must be an integer with a value of 1,2,3,5, or 7 in ";
// Has a leading space and no trailing one: the subject goes in front and nothing needs to follow,
// the reverse of the texts that end in " in ".
inline constexpr const char* MustBeBoolean = " must be a boolean expression";

// Evaluation. Not among the language's historic messages: a string result
// that would pass the size bound fails instead of exhausting memory.
inline constexpr const char* ValueTooLarge = "String value too large in ";

// clang-format on

}  // namespace vdb::expmsg
