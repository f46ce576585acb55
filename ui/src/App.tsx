import { AppContent } from "./components/AppContent";
import { AppProvider } from "./state/AppContext";

export function App() {
  return (
    <AppProvider>
      <AppContent />
    </AppProvider>
  );
}

export default App;
