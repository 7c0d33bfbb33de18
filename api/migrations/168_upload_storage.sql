-- Uploads are mostly compressed media already: keep them out of line and uncompressed.
ALTER TABLE world_uploads ALTER COLUMN bytes SET STORAGE EXTERNAL;
