-- Recipes lose their leading field (where the vector was made) and name the pooling that made
-- every existing vector. Rows are kept.
UPDATE vectors SET recipe = replace(substr(recipe, instr(recipe, '|') + 1), '|int8', '|mean|int8') WHERE instr(recipe, '|') > 0;
