// The ground reaching up into the workspace: refused.
export { makeDesk } from '../workspace/desk';
import { words } from './words';
