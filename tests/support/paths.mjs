// Where the built modules are: <build>/lib, with <build> from CTest
// (CORVAN_BUILD_DIR) or, for a suite run by hand, the checkout's build folder.
import path from 'node:path';

const checkout = path.resolve(import.meta.dirname, '..', '..');
export const libDir = path.resolve(process.env.CORVAN_BUILD_DIR ?? path.join(checkout, 'build'), 'lib');
