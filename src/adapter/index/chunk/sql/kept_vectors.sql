-- The vectors already made under a recipe for these fingerprints (a JSON array of hex texts).
SELECT hex(e.fingerprint), e.v FROM json_each(?1) j JOIN vectors e ON e.fingerprint = unhex(j.value) AND e.recipe = ?2;
