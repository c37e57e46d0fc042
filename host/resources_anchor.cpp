// Anchor translation unit for the libraries that carry embedded files; the files themselves are in
// the generated sources added by tide_embed_files().
