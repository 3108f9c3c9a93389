// Operator confirmation before a boot loader update: a yes/no question on a raw terminal.
#pragma once

#include <cstddef>

// The answer buffer; an answer keeps at most UPDATE_ANSWER_LEN - 1 characters.
#define UPDATE_ANSWER_LEN 512
extern char g_szConfirmAnswer[UPDATE_ANSWER_LEN];

// Asks on standard input and output; 0 when the operator answered exactly "yes" or "y", -1 otherwise.
int UPDATE_ConfirmUpdate();
// The same question on the terminal fdIn, prompt and echo to fdOut.
int UPDATE_ConfirmUpdateOn(int fdIn, int fdOut);

// Reads one answer from standard input into a buffer of UPDATE_ANSWER_LEN bytes (see below).
int UPDATE_ReadAnswer(char* pszAnswer);
// Reads characters from fdIn up to a carriage return, echoing to fdOut, with the small line editing of
// the prompt: backspace removes the last character, cursor keys (ESC '[' A..D) leave no trace, control
// characters and bytes outside 32..126 are ignored, characters beyond size - 1 are ignored. The text
// is always terminated. 0 at the carriage return; -1 when the input ended or failed before it.
int UPDATE_ReadAnswerFrom(int fdIn, int fdOut, char* pszAnswer, size_t size);
