// The toasts' library with its styles, loaded with the first toast (see toast.tsx).
import "@/lib/toastify.css";

export { toast, ToastContainer } from "react-toastify/unstyled";
