#pragma once
// The table of parameter descriptions as JSON text, built into the program from
// analysis/knowledge_base.json: hardware type -> parameter group -> parameter
// name (or "*" for the group's general entry) -> {"device", "desc_en", "desc_ru"}.
extern const char ParameterBaseString[];
