// The interface texts written in the source files: every Cyrillic string, template and JSX text of
// the client, as the page translator will meet them (a template's expressions become "{0}", "{1}" …).
// Used by the dictionary check, which runs under Node; nothing in the client imports it.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import ts from 'typescript';
import { hasCyrillic } from './lang';

export interface SourceText {
  /** "folder/file.tsx:line" relative to the source root */
  where: string;
  text: string;
}

function sourceFiles(dir: string, skip: (path: string) => boolean): string[] {
  const out: string[] = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, e.name);
    if (skip(path)) continue;
    if (e.isDirectory()) out.push(...sourceFiles(path, skip));
    else if (/\.tsx?$/.test(e.name) && !/\.test\.tsx?$/.test(e.name)) out.push(path);
  }
  return out;
}

export function sourceTexts(root: string, skip: (path: string) => boolean = () => false): SourceText[] {
  const out: SourceText[] = [];
  for (const file of sourceFiles(root, skip)) {
    const code = readFileSync(file, 'utf8');
    const kind = file.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
    const sf = ts.createSourceFile(file, code, ts.ScriptTarget.Latest, true, kind);
    const add = (node: ts.Node, text: string) => {
      if (!hasCyrillic(text)) return;
      const line = sf.getLineAndCharacterOfPosition(node.getStart()).line + 1;
      out.push({ where: `${relative(root, file)}:${line}`, text: text.replace(/\s+/g, ' ').trim() });
    };
    const visit = (node: ts.Node): void => {
      if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node) || ts.isJsxText(node))
        add(node, node.text);
      if (ts.isTemplateExpression(node)) {
        add(node, node.head.text + node.templateSpans.map((s, i) => `{${i}}${s.literal.text}`).join(''));
        node.templateSpans.forEach((s) => visit(s.expression));
        return;
      }
      ts.forEachChild(node, visit);
    };
    visit(sf);
  }
  return out;
}
