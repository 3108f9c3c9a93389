// Recipe files of "update-pkg create --recipe FILE": the options of create, one "KEY VALUE" a line.
#pragma once

#include <string>
#include <vector>

// The keys a recipe may hold, each the name of a create option without its leading "--".
const std::vector<std::string>& PKG_RecipeKeys();

// Reads FILE into option words ("--KEY", "VALUE", ...) as if they stood on the command line. A relative
// image file is taken from the recipe's directory. 0; 1 when the file cannot be read; 2 when a line is not
// "KEY VALUE" with a known key. *pstrError names the file and line.
int PKG_ReadRecipe(const std::string& strFile, std::vector<std::string>* pvecWords, std::string* pstrError);
