// State that imports a view, and a module of the views' folder: both refused.
import Tab from './Tab.svelte';
import type {
  Row,
} from '../components/row';
