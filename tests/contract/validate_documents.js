'use strict';
// Validates result documents against an output schema with ajv, set up as the MCP SDK's client
// validates tool results (strict: false, every error reported).
// Usage: node validate_documents.js AJV_FOLDER < {"schema": {...}, "documents": [...]}
// Prints {"schema": "" or why the schema does not compile, "documents": ["" or the errors, ...]}.

const fs = require('node:fs');
const path = require('node:path');

const Ajv = require(path.resolve(process.argv[2], 'node_modules', 'ajv'));
const { schema, documents } = JSON.parse(fs.readFileSync(0, 'utf8'));
const ajv = new Ajv({ strict: false, allErrors: true });
let validate;
try {
  validate = ajv.compile(schema);
} catch (error) {
  console.log(JSON.stringify({ schema: String(error.message), documents: [] }));
  process.exit(0);
}
const results = documents.map((document) => (validate(document) ? '' : ajv.errorsText(validate.errors, { separator: '; ' })));
console.log(JSON.stringify({ schema: '', documents: results }));
