#!/bin/sh
# Prints the keywords of the tests' table (AllKeywords() in expectations.cc),
# one a line: the first string of each entry, "Set("HPDx1", ...)" or
# "{"RSTx1", ...}". The end-to-end tests check this table against the program.
#   expected_keywords.sh EXPECTATIONS_CC
set -u
sed -n '/^const std::vector<KeywordCase>& AllKeywords()/,/return kAll;/p' "$1" |
  sed -n 's/^[[:space:]]*\({\|[A-Za-z][A-Za-z]*(\)"\([^"]*\)".*/\2/p'
