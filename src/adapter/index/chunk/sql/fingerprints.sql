-- Every source of a kind in a vault as last saved: what a walk is compared with.
SELECT path, size, modified_at FROM sources WHERE vault_id = ? AND kind = ?;
